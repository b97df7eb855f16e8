#include "lib/service/conf.h"

namespace corvqxia::service {

platform::ServiceConfig LoadServiceConfig() {
  constexpr char kDisplayName[] = "Corvanta DU Dozavavu Agent Service";
  return {.name = "corvqxia-service", .display_name = kDisplayName, .description = kDisplayName};
}

}  // namespace corvqxia::service
