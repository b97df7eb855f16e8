#pragma once

// The emulated machine's Windows Update history (update_history.h), kept in its state.

#include <vector>

#include "lib/platform/update_history.h"
#include "lib/utils/error.h"

namespace corvqxia::platform::emulated {

Result<std::vector<UpdateHistoryEntry>> QueryUpdateHistory();

Error RecordUpdate(const UpdateHistoryEntry& entry);

}  // namespace corvqxia::platform::emulated
