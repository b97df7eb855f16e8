#pragma once

// The emulated machine's volumes (volumes.h), from its state (storage_state.h).

#include <vector>

#include "lib/platform/machine_facts.h"
#include "lib/utils/error.h"

namespace corvqxia::platform::emulated {

// The state's volumes in order, each measured by its host folder under the machine root.
Result<std::vector<VolumeFacts>> Volumes();

}  // namespace corvqxia::platform::emulated
