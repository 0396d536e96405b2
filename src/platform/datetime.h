// Date, time and date-time values of the module (local wall-clock time, no
// time zone attached), with the runtime's date arithmetic.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/nullable.h"

namespace pb {

struct Date {
  int year = 1900, month = 1, day = 1;
  friend bool operator==(const Date&, const Date&) = default;
  friend auto operator<=>(const Date&, const Date&) = default;
};

struct Time {
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  friend bool operator==(const Time&, const Time&) = default;
  friend auto operator<=>(const Time&, const Time&) = default;
};

struct DateTime {
  Date date;
  Time time;
  friend bool operator==(const DateTime&, const DateTime&) = default;
  friend auto operator<=>(const DateTime&, const DateTime&) = default;

  // Milliseconds since 1970-01-01 00:00 of the same wall clock.
  int64_t to_millis() const;
  static DateTime from_millis(int64_t ms);
  // "yyyy-mm-dd hh:mm:ss" (".fff" appended when the milliseconds are not 0).
  std::string to_string() const;
  // Parses "yyyy-mm-dd hh:mm:ss[.fff]" (also with "T" or "/"); nullopt otherwise.
  static std::optional<DateTime> parse(const std::string& s);
};

// Days from a to b (b - a), as the runtime's DaysAfter.
int64_t DaysAfter(const Date& a, const Date& b);
// Seconds from a to b within one day, as the runtime's SecondsAfter.
int64_t SecondsAfter(const Time& a, const Time& b);
Date RelativeDate(const Date& d, int64_t days);
// Day of the week, 1 = Sunday ... 7 = Saturday, as the runtime's DayNumber.
int DayNumber(const Date& d);
bool is_valid_date(int year, int month, int day);
bool is_valid_time(int hour, int minute, int second, int millisecond = 0);
// "yyyymmdd"
std::string format_yyyymmdd(const Date& d);

using NullableDateTime = Nullable<DateTime>;

}  // namespace pb
