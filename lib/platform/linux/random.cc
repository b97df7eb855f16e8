#include <sys/random.h>

#include <cerrno>

#include "lib/platform/linux/host_facts.h"
#include "lib/platform/linux/posix_error.h"

namespace corvqxia::platform {

Error RandomBytes(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return PosixError("getrandom", errno);
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace corvqxia::platform
