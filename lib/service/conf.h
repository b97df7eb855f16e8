#pragma once

#include "lib/platform/service_host.h"

namespace corvqxia::service {

// The running agent's version, "RELEASE-BUILD". Defined by the version source that each agent
// executable links (main/version.cc.in), so that builds differing only in their build number share
// every library.
extern const char* const kAgentVersion;
inline constexpr char kAgentApiVersion[] = "0.30.0";

// The service's identity: name, display name and description.
platform::ServiceConfig LoadServiceConfig();

}  // namespace corvqxia::service
