#pragma once

#include <chrono>

namespace corvqxia {

// The wall clock, injectable so that rules spanning hours or days are tested in no time.
class Clock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;

  // The real wall clock.
  static const Clock& System();
};

}  // namespace corvqxia
