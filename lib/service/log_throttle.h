#pragma once

// Keeps a failure that may repeat many times a second (a flood of connections) to one log line
// per interval, which counts the occurrences it stands for.

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "lib/utils/duration.h"

namespace corvqxia::service {

// Used by one thread.
class LogThrottle {
 public:
  explicit LogThrottle(Duration interval) : interval_(interval) {}

  // Counts one occurrence. When a line is due (the first occurrence, or the first after the
  // interval has passed since the last line), returns how many occurrences it stands for: this one
  // and those held back since the last line.
  std::optional<std::uint64_t> Due() {
    ++held_;
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (last_ && now - *last_ < interval_) return std::nullopt;
    last_ = now;
    return std::exchange(held_, 0);
  }

 private:
  const Duration interval_;
  std::optional<std::chrono::steady_clock::time_point> last_;
  std::uint64_t held_ = 0;
};

}  // namespace corvqxia::service
