#pragma once

// The two time layouts the logs use: RFC 3339 with seconds in every log line, and the long form
// with fractional seconds, zone and monotonic reading in the standard error file.

#include <chrono>
#include <string>

namespace corvqxia::logger {

// A moment as a clock on the wall shows it.
struct CivilTime {
  int year = 1970;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;
  int offset_seconds = 0;  // east of UTC
  std::string zone;        // abbreviation such as "CET"; may be empty
};

// `time` in the local time zone.
CivilTime LocalCivilTime(std::chrono::system_clock::time_point time);

// "2006-01-02T15:04:05+07:00", with "Z" in place of a zero offset.
std::string FormatRFC3339(const CivilTime& time);

// "2006-01-02 15:04:05.123456789 -0700 MST m=+0.001234567": the fraction without trailing zeros
// (and without the point when it is zero), the zone abbreviation (the offset again when there is
// none), and `monotonic`, the reading of the monotonic clock, in seconds.
std::string FormatTimeString(const CivilTime& time, std::chrono::nanoseconds monotonic);

}  // namespace corvqxia::logger
