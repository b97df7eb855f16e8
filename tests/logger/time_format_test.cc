#include "lib/logger/time_format.h"

#include <gtest/gtest.h>

#include <chrono>

namespace corvqxia::logger {
namespace {

CivilTime At(int nanosecond, int offset_seconds, std::string zone) {
  CivilTime time;
  time.year = 2024;
  time.month = 3;
  time.day = 9;
  time.hour = 7;
  time.minute = 5;
  time.second = 4;
  time.nanosecond = nanosecond;
  time.offset_seconds = offset_seconds;
  time.zone = std::move(zone);
  return time;
}

TEST(TimeFormatTest, Rfc3339) {
  const struct {
    int offset_seconds;
    const char* want;
  } cases[] = {
      {0, "2024-03-09T07:05:04Z"},
      {3600, "2024-03-09T07:05:04+01:00"},
      {-7 * 3600, "2024-03-09T07:05:04-07:00"},
      {5 * 3600 + 30 * 60, "2024-03-09T07:05:04+05:30"},
      {-(3 * 3600 + 30 * 60), "2024-03-09T07:05:04-03:30"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatRFC3339(At(123456789, c.offset_seconds, "X")), c.want);
  }
}

TEST(TimeFormatTest, TimeString) {
  using std::chrono::nanoseconds;
  const struct {
    CivilTime time;
    nanoseconds monotonic;
    const char* want;
  } cases[] = {
      {At(123456789, -7 * 3600, "MST"), nanoseconds(1234567),
       "2024-03-09 07:05:04.123456789 -0700 MST m=+0.001234567"},
      {At(120000000, 0, "UTC"), nanoseconds(12345678901),
       "2024-03-09 07:05:04.12 +0000 UTC m=+12.345678901"},
      {At(0, 3600, "CET"), nanoseconds(0), "2024-03-09 07:05:04 +0100 CET m=+0.000000000"},
      {At(5, 5 * 3600 + 30 * 60, ""), nanoseconds(1000000000),
       "2024-03-09 07:05:04.000000005 +0530 +0530 m=+1.000000000"},
      {At(500000000, 0, "UTC"), nanoseconds(-1500000000),
       "2024-03-09 07:05:04.5 +0000 UTC m=-1.500000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatTimeString(c.time, c.monotonic), c.want);
  }
}

TEST(TimeFormatTest, LocalCivilTimeKeepsTheMomentAndItsOffset) {
  const auto now = std::chrono::system_clock::now();
  const CivilTime local = LocalCivilTime(now);
  // Converting the wall clock reading back with its offset gives the same moment.
  const auto days =
      std::chrono::sys_days(std::chrono::year(local.year) / std::chrono::month(local.month) /
                            std::chrono::day(local.day));
  const auto back = days + std::chrono::hours(local.hour) + std::chrono::minutes(local.minute) +
                    std::chrono::seconds(local.second) +
                    std::chrono::nanoseconds(local.nanosecond) -
                    std::chrono::seconds(local.offset_seconds);
  EXPECT_EQ(back, std::chrono::time_point_cast<std::chrono::nanoseconds>(now));
  EXPECT_FALSE(local.zone.empty());
}

}  // namespace
}  // namespace corvqxia::logger
