#pragma once

#include <chrono>
#include <string>

namespace corvqxia {

using Duration = std::chrono::nanoseconds;

// Any negative duration given as a wait limit means "no limit".
inline constexpr Duration kNoLimit = Duration(-1);

// The time point `limit` after `now`, saturated at the clock's last time point, so that a huge
// limit makes a very long wait instead of wrapping round into the past and returning at once. A
// limit of zero or less gives `now`. Every timed wait computes its deadline here.
template <typename TimePoint>
constexpr TimePoint DeadlineAfter(TimePoint now, Duration limit) {
  using ClockDuration = typename TimePoint::duration;
  if (limit <= Duration::zero()) return now;
  if (now.time_since_epoch() >= ClockDuration::zero() && limit >= TimePoint::max() - now) {
    return TimePoint::max();
  }
  return now + std::chrono::duration_cast<ClockDuration>(limit);
}

// DeadlineAfter from the steady clock's present.
inline std::chrono::steady_clock::time_point SteadyDeadline(Duration limit) {
  return DeadlineAfter(std::chrono::steady_clock::now(), limit);
}

// A duration as hours, minutes and seconds, for example "1h0m0s", "1m30s", "5s" or "250ms".
std::string DurationText(Duration duration);

}  // namespace corvqxia
