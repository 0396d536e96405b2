/*
 * Converts dates and times to and from a linear count and does the calendar arithmetic on that
 * count. A date becomes a day number with 1970-01-01 as 0, so differences, shifts and weekdays are
 * plain integer operations, and the inverse turns a count back into year, month and day. Parsing
 * checks its ranges through the validity functions, while the arithmetic takes its fields as
 * given. There is no shared state, so calls may come in any order.
 */
#include "platform/datetime.h"

#include <cstdio>
#include <cstdlib>

namespace pb {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end.
  y -= m <= 2;
  // Division truncates toward zero, so the shift by 399 makes negative years round down and keeps
  // yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Month lengths from March on follow a 153-days-per-five-months pattern: 1 March gives 0, and 1
  // January gives (153 * 10 + 2) / 5 = 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Date civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections take out leap days before dividing. On the last day of an era, 146096, the
  // final term gives 145999 / 365 = 399; without it the result would be 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp + (mp < 10 ? 3 : -9);
  // Months 1 and 2 were counted with the previous March-based year, so the calendar year is one
  // higher.
  return Date{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

// Rounds toward negative infinity, so times before 1970 land on the right day: -1 ms gives day -1
// with 86399999 ms left, which is 1969-12-31 23:59:59.999.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t day_number(const Date& d) { return days_from_civil(d.year, d.month, d.day); }

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Reads exactly `n` digits at s[pos]; advances pos.
bool digits(const std::string& s, size_t& pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += n;
  out = v;
  return true;
}

}  // namespace

int64_t DateTime::to_millis() const {
  const int64_t days = day_number(date);
  const int64_t ms = ((int64_t{time.hour} * 60 + time.minute) * 60 + time.second) * 1000 +
                     time.millisecond;
  return days * 86400000 + ms;
}

DateTime DateTime::from_millis(int64_t ms) {
  const int64_t days = floor_div(ms, 86400000);
  int64_t rest = ms - days * 86400000;
  DateTime t;
  t.date = civil_from_days(days);
  t.time.hour = static_cast<int>(rest / 3600000);
  rest %= 3600000;
  t.time.minute = static_cast<int>(rest / 60000);
  rest %= 60000;
  t.time.second = static_cast<int>(rest / 1000);
  t.time.millisecond = static_cast<int>(rest % 1000);
  return t;
}

std::string DateTime::to_string() const {
  char buf[64];
  if (time.millisecond != 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", date.year, date.month,
                  date.day, time.hour, time.minute, time.second, time.millisecond);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", date.year, date.month,
                  date.day, time.hour, time.minute, time.second);
  }
  return buf;
}

std::optional<DateTime> DateTime::parse(const std::string& s) {
  size_t pos = 0;
  DateTime t;
  if (!digits(s, pos, 4, t.date.year)) return std::nullopt;
  if (pos >= s.size() || (s[pos] != '-' && s[pos] != '/')) return std::nullopt;
  const char sep = s[pos++];
  if (!digits(s, pos, 2, t.date.month)) return std::nullopt;
  // The second separator must repeat the first, so "2024-01/02" is refused.
  if (pos >= s.size() || s[pos] != sep) return std::nullopt;
  ++pos;
  if (!digits(s, pos, 2, t.date.day)) return std::nullopt;
  if (!is_valid_date(t.date.year, t.date.month, t.date.day)) return std::nullopt;
  if (pos == s.size()) return t;  // a date alone means its midnight
  if (s[pos] != ' ' && s[pos] != 'T') return std::nullopt;
  ++pos;
  if (!digits(s, pos, 2, t.time.hour)) return std::nullopt;
  if (pos >= s.size() || s[pos] != ':') return std::nullopt;
  ++pos;
  if (!digits(s, pos, 2, t.time.minute)) return std::nullopt;
  // Seconds may be left out and then stay 0; a fraction is accepted only after seconds.
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    if (!digits(s, pos, 2, t.time.second)) return std::nullopt;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      // one to six fraction digits; milliseconds keep the first three
      size_t start = pos;
      int ms = 0, n = 0;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 6) {
        if (n < 3) {
          ms = ms * 10 + (s[pos] - '0');
          ++n;
        }
        ++pos;
      }
      if (pos == start) return std::nullopt;
      // Short fractions are scaled up, so ".5" becomes 500 ms.
      while (n < 3) {
        ms *= 10;
        ++n;
      }
      t.time.millisecond = ms;
    }
  }
  // Trailing text fails here, including a seventh fraction digit, which the loop above leaves
  // unread.
  if (pos != s.size()) return std::nullopt;
  if (!is_valid_time(t.time.hour, t.time.minute, t.time.second, t.time.millisecond))
    return std::nullopt;
  return t;
}

int64_t DaysAfter(const Date& a, const Date& b) { return day_number(b) - day_number(a); }

// Milliseconds are ignored and midnight is not wrapped: 23:59:59 to 00:00:00 gives -86399.
int64_t SecondsAfter(const Time& a, const Time& b) {
  const int64_t sa = (int64_t{a.hour} * 60 + a.minute) * 60 + a.second;
  const int64_t sb = (int64_t{b.hour} * 60 + b.minute) * 60 + b.second;
  return sb - sa;
}

Date RelativeDate(const Date& d, int64_t days) { return civil_from_days(day_number(d) + days); }

int DayNumber(const Date& d) {
  // 1970-01-01 was a Thursday (5 with Sunday = 1).
  const int64_t n = day_number(d);
  int64_t k = (n + 4) % 7;  // 0 = Sunday
  // The remainder is negative for dates before 1969-12-28: day -5 gives -1, then 6, so the result
  // is 7, Saturday.
  if (k < 0) k += 7;
  return static_cast<int>(k) + 1;
}

bool is_valid_date(int year, int month, int day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes the table below.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  int max = kDays[month - 1] + (month == 2 && is_leap(year) ? 1 : 0);
  return day <= max;
}

bool is_valid_time(int hour, int minute, int second, int millisecond) {
  return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 &&
         millisecond >= 0 && millisecond < 1000;
}

std::string format_yyyymmdd(const Date& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.year, d.month, d.day);
  return buf;
}

}  // namespace pb
