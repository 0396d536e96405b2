// The arithmetic of the clock check and of the session's duration.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "sync_session/w_dbsync_driver.h"

namespace {

using pb::Date;
using pb::DateTime;
using pb::Time;

// The milliseconds are fixed at 0, so a test that needs them sets the field itself afterwards.
DateTime at(int y, int mo, int d, int h, int mi, int s) { return DateTime{{y, mo, d}, {h, mi, s, 0}}; }

// Builds an expected correction. The casts narrow each int to the 16-bit fields. idayofweek and
// imilliseconds are not set here, yet show prints them, so their initial values take part in every
// comparison.
str_systemtime utc(int y, int mo, int d, int h, int mi, int s) {
  str_systemtime t;
  t.iyear = static_cast<int16_t>(y);
  t.imonth = static_cast<int16_t>(mo);
  t.iday = static_cast<int16_t>(d);
  t.ihour = static_cast<int16_t>(h);
  t.iminute = static_cast<int16_t>(mi);
  t.isecond = static_cast<int16_t>(s);
  return t;
}

// Turns the time into one line of text, so that a single EXPECT_EQ compares eight fields and a
// failure prints both times whole.
std::string show(const str_systemtime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d dow=%d ms=%d", t.iyear, t.imonth,
                t.iday, t.ihour, t.iminute, t.isecond, t.idayofweek, t.imilliseconds);
  return buf;
}

// One row of the table: the recorded download time, the workstation's time, and what check_clock
// must answer for that pair.
struct ClockCase {
  // Becomes part of the test's name, so it must be unique in the table and hold nothing but
  // letters, digits and underscores.
  const char* name;
  DateTime download;
  DateTime now;
  bool off;
  str_systemtime expected_utc;  // only when off
  // 1 when the dates lie more than ten days apart, otherwise 0.
  int16_t result;
  // True for dates one to ten days apart. It stays false on the same day, even when the clock is
  // off, and also beyond ten days, where result is 1 instead.
  bool ask_after_sync;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in messages instead
// of the raw bytes of the struct.
void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class SyncSessionDriverClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(SyncSessionDriverClock, ComparesAndCorrects) {
  const ClockCase& c = GetParam();
  dbsync_driver::ClockCheck got = dbsync_driver::check_clock(c.download, c.now);
  EXPECT_TRUE(got.compared);
  EXPECT_EQ(got.clock_off, c.off);
  EXPECT_EQ(got.result, c.result);
  EXPECT_EQ(got.ask_after_sync, c.ask_after_sync);
  // Rows with the clock within limits carry an empty expected_utc, so the correction is compared
  // just for those that are off.
  if (c.off) {
    EXPECT_EQ(show(got.utc), show(c.expected_utc));
  }
}

// With this time of day the limit of 1800 seconds falls on 10:00:00 and 11:00:00, which the
// boundary rows use.
const DateTime kNow = at(2026, 3, 15, 10, 30, 0);

// Each expected UTC time is the download time plus 2 seconds minus 8 hours: 09:59:59 becomes
// 10:00:01, then 02:00:01. The borrow rows cross a day, month or year this way: 07:59:57 gives
// 07:59:59 and so 23:59:59 of the day before. A different date counts as off however few seconds
// lie between, as the row 15 seconds apart across midnight shows.
INSTANTIATE_TEST_SUITE_P(
    Table, SyncSessionDriverClock,
    ::testing::Values(
        ClockCase{"same_time", kNow, kNow, false, {}, 0, false},
        ClockCase{"same_day_exactly_1800_seconds_behind", at(2026, 3, 15, 10, 0, 0), kNow, false,
                  {}, 0, false},
        ClockCase{"same_day_exactly_1800_seconds_ahead", at(2026, 3, 15, 11, 0, 0), kNow, false,
                  {}, 0, false},
        ClockCase{"same_day_1801_seconds_behind", at(2026, 3, 15, 9, 59, 59), kNow, true,
                  utc(2026, 3, 15, 2, 0, 1), 0, false},
        ClockCase{"same_day_1801_seconds_ahead", at(2026, 3, 15, 11, 0, 1), kNow, true,
                  utc(2026, 3, 15, 3, 0, 3), 0, false},
        ClockCase{"seconds_apart_across_midnight", at(2026, 3, 14, 23, 59, 50),
                  at(2026, 3, 15, 0, 0, 5), true, utc(2026, 3, 14, 15, 59, 52), 0, true},
        ClockCase{"one_day_apart_same_time", at(2026, 3, 14, 10, 30, 0), kNow, true,
                  utc(2026, 3, 14, 2, 30, 2), 0, true},
        ClockCase{"exactly_ten_days", at(2026, 3, 5, 10, 30, 0), kNow, true,
                  utc(2026, 3, 5, 2, 30, 2), 0, true},
        ClockCase{"eleven_days", at(2026, 3, 4, 10, 30, 0), kNow, true, utc(2026, 3, 4, 2, 30, 2),
                  1, false},
        ClockCase{"eleven_days_in_the_future", at(2026, 3, 26, 10, 30, 0), kNow, true,
                  utc(2026, 3, 26, 2, 30, 2), 1, false},
        ClockCase{"ten_days_in_the_future", at(2026, 3, 25, 10, 30, 0), kNow, true,
                  utc(2026, 3, 25, 2, 30, 2), 0, true},
        ClockCase{"a_year_behind", at(2025, 3, 15, 10, 30, 0), kNow, true,
                  utc(2025, 3, 15, 2, 30, 2), 1, false},
        ClockCase{"morning_download", at(2026, 3, 15, 8, 15, 30), kNow, true,
                  utc(2026, 3, 15, 0, 15, 32), 0, false},
        ClockCase{"eight_o_clock", at(2026, 3, 15, 8, 0, 0), kNow, true,
                  utc(2026, 3, 15, 0, 0, 2), 0, false},
        ClockCase{"two_seconds_reach_eight_o_clock", at(2026, 3, 15, 7, 59, 58), kNow, true,
                  utc(2026, 3, 15, 0, 0, 0), 0, false},
        ClockCase{"borrow_from_the_day", at(2026, 3, 15, 7, 59, 57), kNow, true,
                  utc(2026, 3, 14, 23, 59, 59), 0, false},
        ClockCase{"borrow_from_the_month", at(2026, 3, 1, 5, 0, 0), at(2026, 3, 1, 12, 0, 0), true,
                  utc(2026, 2, 28, 21, 0, 2), 0, false},
        ClockCase{"borrow_from_a_leap_february", at(2024, 3, 1, 5, 0, 0),
                  at(2024, 3, 1, 12, 0, 0), true, utc(2024, 2, 29, 21, 0, 2), 0, false},
        ClockCase{"borrow_from_the_year", at(2026, 1, 1, 5, 0, 0), at(2026, 1, 1, 12, 0, 0), true,
                  utc(2025, 12, 31, 21, 0, 2), 0, false},
        ClockCase{"seconds_carry_into_the_minute", at(2026, 3, 15, 12, 34, 59), kNow, true,
                  utc(2026, 3, 15, 4, 35, 1), 0, false},
        ClockCase{"seconds_carry_into_the_day", at(2026, 3, 15, 23, 59, 58), kNow, true,
                  utc(2026, 3, 15, 16, 0, 0), 0, false},
        ClockCase{"evening_download", at(2026, 3, 15, 21, 41, 56), kNow, true,
                  utc(2026, 3, 15, 13, 41, 58), 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// compared is what tells a null download time from a clock within limits, since clock_off, result
// and ask_after_sync hold the same values in both cases.
TEST(SyncSessionDriverClockNull, NullComparesNothing) {
  dbsync_driver::ClockCheck got = dbsync_driver::check_clock(pb::null, kNow);
  EXPECT_FALSE(got.compared);
  EXPECT_FALSE(got.clock_off);
  EXPECT_EQ(got.result, 0);
  EXPECT_FALSE(got.ask_after_sync);
}

TEST(SyncSessionDriverClockNull, DifferencesIgnoreTheOtherPart) {
  // Dates play no part in the second difference and times of day none in
  // the day difference.
  dbsync_driver::ClockCheck got =
      dbsync_driver::check_clock(at(2026, 3, 10, 23, 59, 59), at(2026, 3, 15, 0, 0, 0));
  // From the 10th to the 15th is 5, although little more than four days really pass between the
  // two moments.
  EXPECT_EQ(got.day_difference, 5);
  // 23:59:59 is second 86399 of its day and midnight is second 0. Both differences come out
  // positive here, though the download is earlier by date and later by time of day.
  EXPECT_EQ(got.second_difference, 86399);
}

TEST(SyncSessionDriverClockNull, DayOfWeekAndMillisecondsAreZero) {
  DateTime d = at(2026, 3, 15, 9, 0, 0);
  // The 750 milliseconds must be dropped, not rounded: 09:00:00.750 becomes 01:00:02 with 0
  // milliseconds.
  d.time.millisecond = 750;
  str_systemtime t = dbsync_driver::corrected_utc(d);
  EXPECT_EQ(t.idayofweek, 0);
  EXPECT_EQ(t.imilliseconds, 0);
  EXPECT_EQ(t.ihour, 1);
  EXPECT_EQ(t.isecond, 2);
}

// Month, day, hour, minute and second are padded to two digits, and midnight shows as 00.
TEST(SyncSessionDriverTexts, DownloadTimeAsTheLogShowsIt) {
  EXPECT_EQ(dbsync_driver::format_download_time(at(2026, 3, 5, 21, 41, 56)),
            "2026年03月05日 21时41分56秒");
  EXPECT_EQ(dbsync_driver::format_download_time(at(2009, 12, 31, 0, 0, 7)),
            "2009年12月31日 00时00分07秒");
}

// Milliseconds are cut off, so 999 still gives 00:00:00. Hours run on past a day: 90061000 ms is
// 25:01:01, and 100 hours take three digits. A negative duration counts as zero.
TEST(SyncSessionDriverTexts, DurationText) {
  const std::vector<std::pair<int64_t, std::string>> table = {
      {0, "00:00:00"},           {999, "00:00:00"},          {1000, "00:00:01"},
      {75000, "00:01:15"},       {3725000, "01:02:05"},      {3599999, "00:59:59"},
      {86399999, "23:59:59"},    {86400000, "24:00:00"},     {90061000, "25:01:01"},
      {360000000, "100:00:00"},  {-5, "00:00:00"}};
  for (const auto& [ms, text] : table) EXPECT_EQ(dbsync_driver::duration_text(ms), text) << ms;
}

// Unlike duration_text, this result has to fit in a time of day, so 24 hours or more stop at
// 23:59:59 and never spill into the date. Parts of a second are dropped, as 500 ms shows.
TEST(SyncSessionDriverTexts, DurationAsTimeOfDay) {
  const Date today{2026, 3, 15};
  struct Row {
    int64_t ms;
    Time time;
  };
  const std::vector<Row> table = {{0, {0, 0, 0, 0}},          {500, {0, 0, 0, 0}},
                                  {75000, {0, 1, 15, 0}},     {3725000, {1, 2, 5, 0}},
                                  {86399999, {23, 59, 59, 0}}, {86400000, {23, 59, 59, 0}},
                                  {360000000, {23, 59, 59, 0}}};
  for (const Row& r : table) {
    DateTime t = dbsync_driver::duration_as_time_of_day(today, r.ms);
    EXPECT_EQ(t.date, today) << r.ms;
    EXPECT_EQ(t.time, r.time) << r.ms;
    // Guards the upper end: 86400000 ms split without the cap would give hour 24, which is no time
    // of day.
    EXPECT_TRUE(pb::is_valid_time(t.time.hour, t.time.minute, t.time.second)) << r.ms;
  }
}

}  // namespace
