#pragma once

// The Linux host's own name, from which the emulated machine's computer names are seeded.

#include <string>

#include "lib/utils/error.h"

namespace corvqxia::platform {

// The host name as the kernel holds it (gethostname), such as "web-01" or "web-01.example.com".
Result<std::string> HostName();

}  // namespace corvqxia::platform
