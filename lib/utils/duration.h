#pragma once

#include <chrono>

namespace corvqxia {

using Duration = std::chrono::nanoseconds;

// Any negative duration given as a wait limit means "no limit".
inline constexpr Duration kNoLimit = Duration(-1);

}  // namespace corvqxia
