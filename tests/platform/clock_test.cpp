// The clocks: the fake one of the tests and the corrected system clock.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/runtime.h"

using pb::DateTime;

namespace {

TEST(FakeClockTest, SleepAdvancesTimeInsteadOfWaiting) {
  auto c = std::make_shared<pb::FakeClock>(DateTime{{2024, 5, 1}, {8, 0, 0, 0}});
  pb::set_clock(c);
  const auto real_start = std::chrono::steady_clock::now();
  pb::Sleep(8);
  pb::Sleep(1.5);
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, std::chrono::seconds(5));
  EXPECT_DOUBLE_EQ(c->slept_seconds, 9.5);
  EXPECT_EQ(pb::Now(), (DateTime{{2024, 5, 1}, {8, 0, 9, 500}}));
  EXPECT_EQ(pb::Cpu(), 9500);
  c->advance_millis(86400000);
  EXPECT_EQ(pb::Today(), (pb::Date{2024, 5, 2}));
  EXPECT_EQ(pb::CurrentTime(), (pb::Time{8, 0, 9, 500}));
  pb::set_clock(nullptr);
}

TEST(FakeClockTest, SetSystemTimeTakesUtcAndMayBeRefused) {
  pb::transcript().clear();
  auto c = std::make_shared<pb::FakeClock>(DateTime{{2024, 5, 1}, {8, 0, 0, 0}});
  pb::set_clock(c);
  EXPECT_TRUE(pb::clock().set_system_time_utc({{2024, 4, 30}, {21, 0, 2, 0}}));
  EXPECT_EQ(pb::Now(), (DateTime{{2024, 5, 1}, {5, 0, 2, 0}}));  // eight hours ahead of UTC
  c->refuse_set(true);
  EXPECT_FALSE(pb::clock().set_system_time_utc({{2020, 1, 1}, {0, 0, 0, 0}}));
  EXPECT_EQ(pb::Now(), (DateTime{{2024, 5, 1}, {5, 0, 2, 0}}));
  ASSERT_EQ(c->set_requests.size(), 2u);
  EXPECT_EQ(c->set_requests[1], (DateTime{{2020, 1, 1}, {0, 0, 0, 0}}));
  ASSERT_EQ(pb::transcript().entries().size(), 2u);
  EXPECT_EQ(pb::transcript().entries()[0].kind, "clock_set");
  EXPECT_EQ(pb::transcript().entries()[0].fields[0].second.as_string().str(),
            "2024-04-30 21:00:02");
  pb::set_clock(nullptr);
}

int64_t real_utc_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TEST(SystemClockTest, SetSystemTimeOnlyCorrectsOurNow) {
  pb::transcript().clear();
  auto c = std::make_shared<pb::SystemClock>();
  c->allow_real_clock(false);
  pb::set_clock(c);
  // Ask for a UTC time three days ahead of the machine's.
  const int64_t asked_ms = real_utc_ms() + 3 * 86400000LL;
  const DateTime asked = DateTime::from_millis(asked_ms);
  ASSERT_TRUE(pb::clock().set_system_time_utc(asked));
  // The machine's clock is where it was (well within an hour of it).
  EXPECT_LT(std::llabs(real_utc_ms() - (asked_ms - 3 * 86400000LL)), 3600000LL);
  // Our clock runs three days ahead: now() is the asked instant in local
  // time, so its distance from the asked UTC reading is the zone's offset.
  EXPECT_NEAR(static_cast<double>(c->offset_millis()), 3 * 86400000.0, 3600000.0);
  const int64_t local_minus_utc = pb::Now().to_millis() - asked.to_millis();
  EXPECT_LE(std::llabs(local_minus_utc), 14 * 3600000LL + 60000);
  ASSERT_FALSE(pb::transcript().entries().empty());
  EXPECT_EQ(pb::transcript().entries().back().kind, "clock_set");
  pb::set_clock(nullptr);
  // Back to a fresh system clock: no correction any more.
  EXPECT_LE(std::llabs(pb::Now().to_millis() - DateTime::from_millis(real_utc_ms()).to_millis()),
            14 * 3600000LL + 60000);
}

TEST(SystemClockTest, RealClockIsOffByDefault) {
  unsetenv("VOREL_REAL_CLOCK");
  EXPECT_FALSE(pb::SystemClock().real_clock_allowed());
  setenv("VOREL_REAL_CLOCK", "1", 1);
  EXPECT_TRUE(pb::SystemClock().real_clock_allowed());
  unsetenv("VOREL_REAL_CLOCK");
}

}  // namespace
