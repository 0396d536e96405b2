// The arithmetic of the session driver, apart from the window: the clock
// check of the last download time against the workstation's clock, the time
// handed to the system, and the session's duration.
#pragma once

#include <cstdint>
#include <string>

#include "common/str_systemtime.h"
#include "platform/datetime.h"

namespace dbsync_driver {

// The workstation's clock is taken as a local time a fixed eight hours ahead
// of UTC; its own time-zone setting is not consulted.
inline constexpr int kUtcOffsetHours = 8;

struct ClockCheck {
  bool compared = false;          // false for a download time that was not read
  int64_t day_difference = 0;     // |days| between the two calendar dates
  int64_t second_difference = 0;  // |seconds| between the two times of day
  bool clock_off = false;         // a day apart, or more than 1800 seconds
  str_systemtime utc{};           // what the system is given when the clock is off
  int16_t result = 0;             // 1: more than ten days apart
  bool ask_after_sync = false;    // one to ten days apart: the "after the sync" line
};

// Compares the last download time with `now`; null compares nothing.
ClockCheck check_clock(const pb::NullableDateTime& last_download, const pb::DateTime& now);

// The download time plus two seconds, minus eight hours, with every field in
// its range; day of the week and milliseconds 0.
str_systemtime corrected_utc(const pb::DateTime& last_download);

// "yyyy年mm月dd日 hh时mm分ss秒"
std::string format_download_time(const pb::DateTime& t);

// "hh:mm:ss" of an elapsed time: whole hours (24 and more included), then
// minutes and seconds modulo 60, each with at least two digits.
std::string duration_text(int64_t elapsed_ms);

// Today with the duration as its time of day. A duration of 24 hours or more
// has no time of day; it is recorded as 23:59:59, the longest there is.
pb::DateTime duration_as_time_of_day(const pb::Date& today, int64_t elapsed_ms);

}  // namespace dbsync_driver
