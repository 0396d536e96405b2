// str_systemtime: a time handed to the system clock, in UTC.
//
// Eight 16-bit integers in this order, without gaps: the layout in which the
// operating system's SetSystemTime reads its argument.
#pragma once

#include <cstddef>
#include <cstdint>

struct str_systemtime {
  int16_t iyear = 0;
  int16_t imonth = 0;
  int16_t idayofweek = 0;
  int16_t iday = 0;
  int16_t ihour = 0;
  int16_t iminute = 0;
  int16_t isecond = 0;
  int16_t imilliseconds = 0;

  friend bool operator==(const str_systemtime&, const str_systemtime&) = default;
};

static_assert(sizeof(str_systemtime) == 16, "str_systemtime must be 16 bytes");
static_assert(offsetof(str_systemtime, imonth) == 2 && offsetof(str_systemtime, iday) == 6 &&
                  offsetof(str_systemtime, imilliseconds) == 14,
              "str_systemtime fields follow one another without gaps");
