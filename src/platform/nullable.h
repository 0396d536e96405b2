// Nullable values with the module's rules.
//
// The module tells a null string from an empty one and relies on null
// propagating: concatenation with null gives null, and a comparison that
// involves null is never true, so the else branch of a test runs. These types
// make that explicit instead of relying on a toolkit string remembering that
// it was null.
//
// Comparisons (==, !=, <, <=, >, >=) return plain bool: false whenever either
// side is null. Note that this makes `a != b` false as well as `a == b` when
// one side is null, exactly as a null condition counts as false in the
// module's scripts; write `is_null(a) || !(a == b)` when "differs or is
// missing" is meant.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace pb {

struct Null {};
inline constexpr Null null{};

template <class T>
class Nullable {
 public:
  Nullable() : v_(T{}) {}  // a declared variable starts at its type's zero
  Nullable(Null) {}
  Nullable(const T& v) : v_(v) {}
  Nullable(std::optional<T> v) : v_(std::move(v)) {}

  bool is_null() const { return !v_.has_value(); }
  // The value; calling it on null is a programming error and yields T{}.
  T value() const { return v_.value_or(T{}); }
  T value_or(const T& d) const { return v_.value_or(d); }
  const std::optional<T>& opt() const { return v_; }
  void set_null() { v_.reset(); }

 private:
  std::optional<T> v_;
};

template <class T>
bool is_null(const Nullable<T>& v) { return v.is_null(); }

#define PB_NULLABLE_CMP(op)                                                  \
  template <class T>                                                         \
  bool operator op(const Nullable<T>& a, const Nullable<T>& b) {             \
    return !a.is_null() && !b.is_null() && a.value() op b.value();           \
  }                                                                          \
  template <class T, class U>                                                \
  requires(!std::is_same_v<std::decay_t<U>, Nullable<T>> &&                  \
           !std::is_same_v<std::decay_t<U>, Null>)                           \
  bool operator op(const Nullable<T>& a, const U& b) {                       \
    return !a.is_null() && a.value() op b;                                   \
  }
PB_NULLABLE_CMP(==)
PB_NULLABLE_CMP(!=)
PB_NULLABLE_CMP(<)
PB_NULLABLE_CMP(<=)
PB_NULLABLE_CMP(>)
PB_NULLABLE_CMP(>=)
#undef PB_NULLABLE_CMP

using Integer = Nullable<int16_t>;
using Long = Nullable<int32_t>;
using LongLong = Nullable<int64_t>;
using Double = Nullable<double>;
using Boolean = Nullable<bool>;

// A string in UTF-8 that may be null. Default-constructed it is empty, like a
// declared string variable of the module.
class String {
 public:
  String() = default;
  String(Null) : null_(true) {}
  String(const char* s) : null_(s == nullptr) {
    if (s) s_ = s;
  }
  String(std::string s) : s_(std::move(s)) {}
  String(std::string_view s) : s_(s) {}
  String(std::optional<std::string> s) : null_(!s.has_value()) {
    if (s) s_ = std::move(*s);
  }

  bool is_null() const { return null_; }
  bool empty() const { return !null_ && s_.empty(); }
  // The text; null reads as "" here. Use only where null has been handled.
  const std::string& str() const { return s_; }
  const char* c_str() const { return s_.c_str(); }
  std::optional<std::string> opt() const {
    return null_ ? std::nullopt : std::optional<std::string>(s_);
  }
  void set_null() {
    null_ = true;
    s_.clear();
  }

  // Appending in place follows concatenation: null absorbs.
  String& operator+=(const String& o) {
    if (null_ || o.null_) {
      set_null();
    } else {
      s_ += o.s_;
    }
    return *this;
  }

 private:
  // A null string keeps an empty text so that str() is always valid.
  std::string s_;
  bool null_ = false;
};

inline bool is_null(const String& s) { return s.is_null(); }
inline bool is_null_or_empty(const String& s) { return s.is_null() || s.empty(); }

inline String operator+(const String& a, const String& b) {
  if (a.is_null() || b.is_null()) return String(null);
  std::string r;
  r.reserve(a.str().size() + b.str().size());
  r.append(a.str()).append(b.str());
  return String(std::move(r));
}
inline String operator+(const String& a, const char* b) { return a + String(b); }
inline String operator+(const char* a, const String& b) { return String(a) + b; }
inline String operator+(const String& a, const std::string& b) { return a + String(b); }
inline String operator+(const std::string& a, const String& b) { return String(a) + b; }

inline bool operator==(const String& a, const String& b) {
  return !a.is_null() && !b.is_null() && a.str() == b.str();
}
inline bool operator!=(const String& a, const String& b) {
  return !a.is_null() && !b.is_null() && a.str() != b.str();
}
inline bool operator<(const String& a, const String& b) {
  return !a.is_null() && !b.is_null() && a.str() < b.str();
}
inline bool operator>(const String& a, const String& b) {
  return !a.is_null() && !b.is_null() && a.str() > b.str();
}
inline bool operator<=(const String& a, const String& b) {
  return !a.is_null() && !b.is_null() && a.str() <= b.str();
}
inline bool operator>=(const String& a, const String& b) {
  return !a.is_null() && !b.is_null() && a.str() >= b.str();
}
inline bool operator==(const String& a, const char* b) { return a == String(b); }
inline bool operator!=(const String& a, const char* b) { return a != String(b); }

// The text, or "" for null: for places where a null must be written as an
// empty text (a log line, a message) instead of swallowing the whole line.
inline std::string text_or_empty(const String& s) { return s.str(); }

inline std::ostream& operator<<(std::ostream& os, const String& s) {
  return s.is_null() ? os << "<null>" : os << '"' << s.str() << '"';
}

// String functions of the module. Positions are 1-based and count bytes of
// the UTF-8 text; the module applies them only to ASCII content (numbers,
// "@", ":", paths). Each returns null when an argument is null.
// Leading and trailing blanks removed; tabs and line ends are kept.
String Trim(const String& s);
String Upper(const String& s);
String Lower(const String& s);
String Left(const String& s, int64_t n);
String Right(const String& s, int64_t n);
String Mid(const String& s, int64_t start, int64_t length = -1);
Long Len(const String& s);
// 1-based position of `what` in `s` at or after `start`; 0 when absent.
Long Pos(const String& s, const String& what, int64_t start = 1);
// Whole-text decimal conversions; null for null input. Unparsable text gives
// 0 as the runtime's conversions do; use the *_strict forms to tell.
Long Long_(const String& s);
std::optional<int64_t> parse_int64_strict(std::string_view s);
std::optional<double> parse_double_strict(std::string_view s);
String to_string(const Long& v);
String to_string(const LongLong& v);

}  // namespace pb
