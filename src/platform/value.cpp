/*
 * Converts a stored variant value to the nullable platform types. Null stays null, and a value
 * with no reading in the target type gives null. The 32-bit conversion goes through the 64-bit
 * one, so both share the same parsing and rounding.
 */
#include "platform/value.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace pb {

namespace {

std::string double_text(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  // to_chars writes no terminating NUL, so the length comes from r.ptr.
  return std::string(buf, r.ptr);
}

// Halves round away from zero: 2.5 gives 3, -2.5 gives -3.
std::optional<int64_t> round_to_int64(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  const double r = std::round(d);
  // The bounds are -2^63 and 2^63. The upper one is excluded because int64_t ends at 2^63 - 1, and
  // casting a double outside the range is undefined.
  if (r < -9.2233720368547758e18 || r >= 9.2233720368547758e18) return std::nullopt;
  return static_cast<int64_t>(r);
}

}  // namespace

String Value::as_string() const {
  struct V {
    String operator()(std::monostate) const { return null; }
    String operator()(int64_t v) const { return String(std::to_string(v)); }
    String operator()(double v) const { return String(double_text(v)); }
    String operator()(const std::string& v) const { return String(v); }
    String operator()(const DateTime& v) const { return String(v.to_string()); }
  };
  return std::visit(V{}, v_);
}

LongLong Value::as_longlong() const {
  struct V {
    LongLong operator()(std::monostate) const { return null; }
    LongLong operator()(int64_t v) const { return LongLong(v); }
    LongLong operator()(double v) const {
      auto r = round_to_int64(v);
      return r ? LongLong(*r) : LongLong(null);
    }
    LongLong operator()(const std::string& v) const {
      std::string t = Trim(String(v)).str();
      // Integers are tried first, since a double would lose digits above 2^53.
      if (auto i = parse_int64_strict(t)) return LongLong(*i);
      if (auto d = parse_double_strict(t)) {
        auto r = round_to_int64(*d);
        if (r) return LongLong(*r);
      }
      return null;
    }
    LongLong operator()(const DateTime&) const { return null; }
  };
  return std::visit(V{}, v_);
}

Long Value::as_long() const {
  LongLong v = as_longlong();
  if (v.is_null()) return null;
  // Keeps the low 32 bits, so a larger value wraps: 4294967297 becomes 1.
  return Long(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v.value()))));
}

Double Value::as_double() const {
  struct V {
    Double operator()(std::monostate) const { return null; }
    Double operator()(int64_t v) const { return Double(static_cast<double>(v)); }
    Double operator()(double v) const { return Double(v); }
    Double operator()(const std::string& v) const {
      auto d = parse_double_strict(Trim(String(v)).str());
      return d ? Double(*d) : Double(null);
    }
    Double operator()(const DateTime&) const { return null; }
  };
  return std::visit(V{}, v_);
}

// Numbers have no date reading and give null.
NullableDateTime Value::as_datetime() const {
  if (auto d = std::get_if<DateTime>(&v_)) return NullableDateTime(*d);
  if (auto s = std::get_if<std::string>(&v_)) {
    auto d = DateTime::parse(Trim(String(*s)).str());
    if (d) return NullableDateTime(*d);
  }
  return null;
}

}  // namespace pb
