#include "lib/logger/time_format.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cstdlib>
#include <ctime>
#include <string_view>

namespace corvqxia::logger {
namespace {

// Seconds east of UTC from strftime's "%z" text ("+hhmm" or "-hhmm").
int ParseOffset(std::string_view text) {
  if (text.size() != 5 || (text[0] != '+' && text[0] != '-')) return 0;
  const int hours = (text[1] - '0') * 10 + (text[2] - '0');
  const int minutes = (text[3] - '0') * 10 + (text[4] - '0');
  const int seconds = hours * 3600 + minutes * 60;
  return text[0] == '-' ? -seconds : seconds;
}

// "+hhmm", or "+hh:mm" with `colon`.
std::string FormatOffset(int offset_seconds, bool colon) {
  const char sign = offset_seconds < 0 ? '-' : '+';
  const int minutes = std::abs(offset_seconds) / 60;
  return fmt::format("{}{:02}{}{:02}", sign, minutes / 60, colon ? ":" : "", minutes % 60);
}

std::string FormatDateTime(const CivilTime& time, char separator) {
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", time.year, time.month, time.day,
                     separator, time.hour, time.minute, time.second);
}

}  // namespace

CivilTime LocalCivilTime(std::chrono::system_clock::time_point time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const std::tm tm = fmt::localtime(std::chrono::system_clock::to_time_t(seconds));
  char offset[16] = {};
  char zone[64] = {};
  std::strftime(offset, sizeof(offset), "%z", &tm);
  std::strftime(zone, sizeof(zone), "%Z", &tm);

  CivilTime civil;
  civil.year = tm.tm_year + 1900;
  civil.month = tm.tm_mon + 1;
  civil.day = tm.tm_mday;
  civil.hour = tm.tm_hour;
  civil.minute = tm.tm_min;
  civil.second = tm.tm_sec;
  civil.nanosecond = static_cast<int>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(time - seconds).count());
  civil.offset_seconds = ParseOffset(offset);
  civil.zone = zone;
  return civil;
}

std::string FormatRFC3339(const CivilTime& time) {
  return FormatDateTime(time, 'T') +
         (time.offset_seconds == 0 ? std::string("Z") : FormatOffset(time.offset_seconds, true));
}

std::string FormatTimeString(const CivilTime& time, std::chrono::nanoseconds monotonic) {
  std::string text = FormatDateTime(time, ' ');
  if (time.nanosecond != 0) {
    std::string fraction = fmt::format("{:09}", time.nanosecond);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += "." + fraction;
  }
  const std::string offset = FormatOffset(time.offset_seconds, false);
  text += " " + offset + " " + (time.zone.empty() ? offset : time.zone);

  const long long nanos = monotonic.count();
  const unsigned long long magnitude = nanos < 0 ? 0ULL - static_cast<unsigned long long>(nanos)
                                                 : static_cast<unsigned long long>(nanos);
  text += fmt::format(" m={}{}.{:09}", nanos < 0 ? '-' : '+', magnitude / 1000000000ULL,
                      magnitude % 1000000000ULL);
  return text;
}

}  // namespace corvqxia::logger
