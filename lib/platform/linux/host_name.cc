#include "lib/platform/linux/host_name.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>

#include "lib/platform/linux/posix_error.h"

namespace corvqxia::platform {

Result<std::string> HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name) != 0) return PosixError("gethostname", errno);
  name[HOST_NAME_MAX] = '\0';
  return std::string(name);
}

}  // namespace corvqxia::platform
