#pragma once

// The one place where an errno value becomes an Error.

#include <string>

#include "lib/utils/error.h"

namespace corvqxia::platform {

// Error::System(error_number, "<context>: <the system's text for error_number>"), where the context
// names the operation and its path, such as "open /var/lib/x".
Error PosixError(const std::string& context, int error_number);

}  // namespace corvqxia::platform
