#include "lib/utils/duration.h"

#include <fmt/format.h>

#include <cstdint>

namespace corvqxia {
namespace {

// `count` units of `unit` nanoseconds, with the fraction's trailing zeros dropped.
std::string unitsText(std::uint64_t count, std::uint64_t unit) {
  std::string text = std::to_string(count / unit);
  if (const std::uint64_t fraction = count % unit; fraction != 0) {
    std::string digits = std::to_string(fraction + unit).substr(1);
    digits.erase(digits.find_last_not_of('0') + 1);
    text += "." + digits;
  }
  return text;
}

}  // namespace

std::string DurationText(Duration duration) {
  if (duration == Duration::zero()) return "0s";
  const bool negative = duration < Duration::zero();
  // The magnitude, as unsigned so that the most negative duration has one too.
  const std::uint64_t nanoseconds =
      negative ? 0 - static_cast<std::uint64_t>(duration.count()) : duration.count();
  std::string text;
  if (nanoseconds < 1'000) {
    text = fmt::format("{}ns", nanoseconds);
  } else if (nanoseconds < 1'000'000) {
    text = unitsText(nanoseconds, 1'000) + "µs";
  } else if (nanoseconds < 1'000'000'000) {
    text = unitsText(nanoseconds, 1'000'000) + "ms";
  } else {
    constexpr std::uint64_t kSecond = 1'000'000'000;
    const std::uint64_t hours = nanoseconds / (3600 * kSecond);
    const std::uint64_t minutes = nanoseconds / (60 * kSecond) % 60;
    const std::string seconds = unitsText(nanoseconds % (60 * kSecond), kSecond) + "s";
    if (hours > 0) {
      text = fmt::format("{}h{}m{}", hours, minutes, seconds);
    } else if (minutes > 0) {
      text = fmt::format("{}m{}", minutes, seconds);
    } else {
      text = seconds;
    }
  }
  return negative ? "-" + text : text;
}

}  // namespace corvqxia
