#pragma once

#include "lib/platform/service_host.h"

namespace corvqxia::service {

inline constexpr char kAgentVersion[] = "1.0.0-00401";
inline constexpr char kAgentApiVersion[] = "0.30.0";

// The service's identity: name, display name and description.
platform::ServiceConfig LoadServiceConfig();

}  // namespace corvqxia::service
