// A dynamically typed value: the arguments of events called by name, bound
// SQL host variables and the fields of a transcript.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/datetime.h"
#include "platform/nullable.h"

namespace pb {

class Value {
 public:
  using Storage = std::variant<std::monostate, int64_t, double, std::string, DateTime>;

  Value() = default;  // null
  Value(Null) {}
  Value(int v) : v_(int64_t{v}) {}
  Value(int16_t v) : v_(int64_t{v}) {}
  Value(int64_t v) : v_(v) {}
  Value(double v) : v_(v) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(const DateTime& d) : v_(d) {}
  Value(const String& s) {
    if (!s.is_null()) v_ = s.str();
  }
  template <class T>
  Value(const Nullable<T>& n) {
    if (!n.is_null()) *this = Value(n.value());
  }

  bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
  bool is_int() const { return std::holds_alternative<int64_t>(v_); }
  bool is_double() const { return std::holds_alternative<double>(v_); }
  bool is_string() const { return std::holds_alternative<std::string>(v_); }
  bool is_datetime() const { return std::holds_alternative<DateTime>(v_); }

  const Storage& storage() const { return v_; }

  // Conversions keep null as null; a number converts to its decimal text and
  // a numeric text to its number (unparsable text gives null).
  String as_string() const;
  LongLong as_longlong() const;
  Long as_long() const;  // low 32 bits of as_longlong()
  Double as_double() const;
  NullableDateTime as_datetime() const;

 private:
  Storage v_;
};

using Args = std::vector<Value>;

}  // namespace pb
