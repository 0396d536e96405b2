/*
 * Works out the results of the string and number helpers on nullable values. Each String function
 * tests for null first, because the text of a null String reads as empty and the two would
 * otherwise be confused. The strict parsers take plain views and report failure as nullopt; Long_
 * passes trimmed text to the integer one and turns failure into 0.
 */
#include "platform/nullable.h"

#include "platform/ascii.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

namespace pb {

String Trim(const String& s) {
  if (s.is_null()) return null;
  const std::string& t = s.str();
  size_t b = 0, e = t.size();
  while (b < e && t[b] == ' ') ++b;
  while (e > b && t[e - 1] == ' ') --e;
  return String(t.substr(b, e - b));
}

String Upper(const String& s) {
  if (s.is_null()) return null;
  std::string t = s.str();
  // toupper is undefined for negative values other than EOF, so bytes above 127 go through
  // unsigned char.
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return String(t);
}

String Lower(const String& s) {
  if (s.is_null()) return null;
  return String(lower_ascii(s.str()));
}

String Left(const String& s, int64_t n) {
  if (s.is_null()) return null;
  if (n <= 0) return String("");
  return String(s.str().substr(0, static_cast<size_t>(n)));
}

String Right(const String& s, int64_t n) {
  if (s.is_null()) return null;
  const std::string& t = s.str();
  if (n <= 0) return String("");
  // Capping at the text's size keeps the subtraction below from wrapping: for "abcde", n = 2
  // starts at 3, n = 9 at 0.
  size_t k = std::min(t.size(), static_cast<size_t>(n));
  return String(t.substr(t.size() - k));
}

String Mid(const String& s, int64_t start, int64_t length) {
  if (s.is_null()) return null;
  const std::string& t = s.str();
  // The lower bound is tested first, so the cast never sees a negative start.
  if (start < 1 || static_cast<size_t>(start) > t.size()) return String("");
  if (length < 0) return String(t.substr(static_cast<size_t>(start - 1)));
  return String(t.substr(static_cast<size_t>(start - 1), static_cast<size_t>(length)));
}

Long Len(const String& s) {
  if (s.is_null()) return null;
  return Long(static_cast<int32_t>(s.str().size()));
}

Long Pos(const String& s, const String& what, int64_t start) {
  if (s.is_null() || what.is_null()) return null;
  if (start < 1) start = 1;
  // A start just past the end is still searched, so an empty `what` is found there: "abc" from 4
  // gives 4.
  if (static_cast<size_t>(start - 1) > s.str().size()) return Long(0);
  size_t p = s.str().find(what.str(), static_cast<size_t>(start - 1));
  return Long(p == std::string::npos ? 0 : static_cast<int32_t>(p + 1));
}

std::optional<int64_t> parse_int64_strict(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const char* b = s.data();
  const char* e = s.data() + s.size();
  // from_chars rejects a leading plus sign.
  if (*b == '+') ++b;
  int64_t v = 0;
  auto r = std::from_chars(b, e, v);
  // Trailing characters and values outside int64_t both fail.
  if (r.ec != std::errc() || r.ptr != e) return std::nullopt;
  return v;
}

std::optional<double> parse_double_strict(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // strtod needs a terminating NUL, which a view need not have.
  std::string t(s);
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size()) return std::nullopt;
  return v;
}

Long Long_(const String& s) {
  if (s.is_null()) return null;
  auto v = parse_int64_strict(Trim(s).str());
  return Long(v ? static_cast<int32_t>(*v) : 0);
}

String to_string(const Long& v) {
  if (v.is_null()) return null;
  return String(std::to_string(v.value()));
}

String to_string(const LongLong& v) {
  if (v.is_null()) return null;
  return String(std::to_string(v.value()));
}

}  // namespace pb
