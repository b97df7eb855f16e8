#include "lib/platform/linux/posix_error.h"

#include <system_error>

namespace corvqxia::platform {

Error PosixError(const std::string& context, int error_number) {
  // generic_category's text is strerror's, without strerror's shared buffer.
  return Error::System(error_number,
                       context + ": " + std::generic_category().message(error_number));
}

}  // namespace corvqxia::platform
