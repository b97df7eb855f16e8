#include <time.h>

#include <cerrno>

#include "lib/platform/linux/posix_error.h"
#include "lib/platform/system_facts.h"

namespace corvqxia::platform {

// CLOCK_BOOTTIME counts from the start, sleep included, as GetTickCount64 does.
Result<std::uint64_t> TickCount64() {
  timespec now{};
  if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return PosixError("clock_gettime", errno);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

}  // namespace corvqxia::platform
