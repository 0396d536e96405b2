// Date arithmetic and the dynamically typed value.
#include <gtest/gtest.h>

#include "platform/datetime.h"
#include "platform/value.h"

using pb::Date;
using pb::DateTime;
using pb::Time;
using pb::Value;

namespace {

// Checks date and time arithmetic, the text form of date-times and the conversions of the
// dynamically typed value against literal expected results. The table tests build their rows
// first, then run one loop that names the row through SCOPED_TRACE, so a failure tells which row
// broke. No state passes between the tests, so they can run in any order.
TEST(DateTimeArithmetic, MillisRoundTripAndBorrows) {
  struct Case {
    const char* name;
    DateTime start;
    int64_t delta_ms;
    DateTime expected;
  };
  const Case cases[] = {
      {"two seconds carry into the day", {{2024, 12, 31}, {23, 59, 58, 0}}, 2000,
       {{2025, 1, 1}, {0, 0, 0, 0}}},
      {"eight hours borrow from the month", {{2024, 3, 1}, {5, 0, 0, 0}}, -8 * 3600000,
       {{2024, 2, 29}, {21, 0, 0, 0}}},
      {"eight hours borrow from the year", {{2025, 1, 1}, {5, 0, 2, 0}}, -8 * 3600000,
       {{2024, 12, 31}, {21, 0, 2, 0}}},
      {"before 1970", {{1969, 12, 31}, {23, 0, 0, 0}}, 3600000, {{1970, 1, 1}, {0, 0, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Going through milliseconds lets a single addition do every carry and borrow. Taking
    // 28,800,000 ms from 2024-03-01 05:00 crosses midnight and lands on 29 February at 21:00,
    // because 2024 is a leap year.
    EXPECT_EQ(DateTime::from_millis(c.start.to_millis() + c.delta_ms), c.expected);
  }
  // Only the round trip of a default date-time is fixed here, not which number it maps to.
  EXPECT_EQ(DateTime{}.to_millis(), DateTime::from_millis(DateTime{}.to_millis()).to_millis());
}

TEST(DateTimeArithmetic, DaysSecondsRelativeDayNumber) {
  // The result is the second date minus the first, so swapping the arguments flips the sign.
  EXPECT_EQ(pb::DaysAfter({2024, 1, 1}, {2024, 1, 11}), 10);
  EXPECT_EQ(pb::DaysAfter({2024, 1, 11}, {2024, 1, 1}), -10);
  // 1 day to 1 January, 31 for January and 29 for the leap February make 61.
  EXPECT_EQ(pb::DaysAfter({2023, 12, 31}, {2024, 3, 1}), 61);
  EXPECT_EQ(pb::SecondsAfter({8, 0, 0}, {8, 30, 1}), 1801);
  // Times do not wrap at midnight: the result is -86399, not 1.
  EXPECT_EQ(pb::SecondsAfter({23, 59, 59}, {0, 0, 0}), -86399);
  EXPECT_EQ(pb::RelativeDate({2024, 2, 28}, 1), (Date{2024, 2, 29}));
  EXPECT_EQ(pb::RelativeDate({2023, 2, 28}, 1), (Date{2023, 3, 1}));
  EXPECT_EQ(pb::RelativeDate({2024, 1, 1}, -1), (Date{2023, 12, 31}));
  EXPECT_EQ(pb::DayNumber({2024, 6, 2}), 1);  // a Sunday
  EXPECT_EQ(pb::DayNumber({2024, 6, 8}), 7);  // a Saturday
  EXPECT_EQ(pb::DayNumber({1970, 1, 1}), 5);  // a Thursday
  EXPECT_EQ(pb::format_yyyymmdd({2024, 3, 7}), "20240307");
}

TEST(DateTimeArithmetic, Validity) {
  EXPECT_TRUE(pb::is_valid_date(2024, 2, 29));
  EXPECT_FALSE(pb::is_valid_date(2023, 2, 29));
  // 1900 divides by 100 but not by 400, so it is no leap year; 2000 divides by 400 and is one.
  EXPECT_FALSE(pb::is_valid_date(1900, 2, 29));
  EXPECT_TRUE(pb::is_valid_date(2000, 2, 29));
  EXPECT_FALSE(pb::is_valid_date(2024, 13, 1));
  EXPECT_FALSE(pb::is_valid_time(24, 0, 0));
  EXPECT_TRUE(pb::is_valid_time(23, 59, 59, 999));
}

TEST(DateTimeText, FormatAndParse) {
  struct Case {
    const char* text;
    bool ok;
    DateTime expected;
  };
  const Case cases[] = {
      {"2024-03-07 08:15:30", true, {{2024, 3, 7}, {8, 15, 30, 0}}},
      {"2024-03-07T08:15:30.125", true, {{2024, 3, 7}, {8, 15, 30, 125}}},
      {"2024/03/07 08:15:30", true, {{2024, 3, 7}, {8, 15, 30, 0}}},
      {"2024-03-07 08:15:30.5", true, {{2024, 3, 7}, {8, 15, 30, 500}}},
      {"2024-03-07 08:15", true, {{2024, 3, 7}, {8, 15, 0, 0}}},
      {"2024-03-07", true, {{2024, 3, 7}, {0, 0, 0, 0}}},
      {"2024-02-30 00:00:00", false, {}},
      {"2024-03-07 24:00:00", false, {}},
      {"2024-03-07 08:15:30x", false, {}},
      {"2024-03/07", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = DateTime::parse(c.text);
    EXPECT_EQ(r.has_value(), c.ok);
    // Rows that must fail have no meaningful expected value, and a row that fails unexpectedly has
    // no result to dereference.
    if (c.ok && r) {
      EXPECT_EQ(*r, c.expected);
    }
  }
  EXPECT_EQ((DateTime{{2024, 3, 7}, {8, 5, 3, 0}}).to_string(), "2024-03-07 08:05:03");
  // Milliseconds are written only when they are not zero, padded to three digits: 7 becomes .007.
  EXPECT_EQ((DateTime{{2024, 3, 7}, {8, 5, 3, 7}}).to_string(), "2024-03-07 08:05:03.007");
}

TEST(ValueConversions, KeepNullAndConvert) {
  EXPECT_TRUE(Value().is_null());
  EXPECT_TRUE(Value().as_string().is_null());
  EXPECT_TRUE(Value(pb::String(pb::null)).is_null());
  EXPECT_TRUE(Value(pb::Long(pb::null)).is_null());
  EXPECT_EQ(Value(pb::Long(7)).as_long().value(), 7);
  EXPECT_EQ(Value(42).as_string().str(), "42");
  EXPECT_EQ(Value(0.1).as_string().str(), "0.1");
  EXPECT_EQ(Value(" 12 ").as_longlong().value(), 12);
  // 4294967296 is 2 to the power 32, one more than 32 bits can hold, so the 64-bit conversion must
  // not pass through a Long.
  EXPECT_EQ(Value("4294967296").as_longlong().value(), int64_t{4294967296});
  EXPECT_EQ(Value("4294967297").as_long().value(), 1);  // low 32 bits
  EXPECT_TRUE(Value("abc").as_longlong().is_null());
  // Conversion to a whole number rounds; cutting off the fraction would give 2.
  EXPECT_EQ(Value(2.6).as_longlong().value(), 3);
  EXPECT_DOUBLE_EQ(Value("2.5").as_double().value(), 2.5);
  EXPECT_TRUE(Value("x").as_double().is_null());
  auto d = Value("2024-03-07 08:15:30").as_datetime();
  ASSERT_FALSE(d.is_null());
  EXPECT_EQ(d.value().time.minute, 15);
  EXPECT_TRUE(Value(5).as_datetime().is_null());
}

}  // namespace
