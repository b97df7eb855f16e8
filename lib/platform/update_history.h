#pragma once

// The Windows Update history: the update operations the machine has run, shaped after the Windows
// Update Agent's IUpdateSearcher::QueryHistory with the two fields the agent reads of each entry
// (IUpdateHistoryEntry::Title and ::ResultCode). On Linux the emulated machine keeps the history
// in its state (emulated/update_history.cc); RecordUpdate is its stand-in for Windows Update
// running an operation. The native machine's history is the package manager's
// (native/update_history.h). Texts are UTF-8.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/utils/error.h"

namespace corvqxia::platform {

// OperationResultCode, the outcome of an operation. An entry may hold another value.
inline constexpr std::int32_t kOrcNotStarted = 0;
inline constexpr std::int32_t kOrcInProgress = 1;
inline constexpr std::int32_t kOrcSucceeded = 2;
inline constexpr std::int32_t kOrcSucceededWithErrors = 3;
inline constexpr std::int32_t kOrcFailed = 4;
inline constexpr std::int32_t kOrcAborted = 5;

struct UpdateHistoryEntry {
  std::string title;
  std::int32_t result_code = kOrcNotStarted;
};

// Every entry of the history, in the order the operations were recorded; none on a machine that
// has run none. kErrorFileCorrupt when the emulated history cannot be read; the read error of the
// package manager's log on the native machine.
Result<std::vector<UpdateHistoryEntry>> QueryUpdateHistory();

// Appends `entry` to the emulated machine's history; kErrorNotSupported on the native machine.
Error RecordUpdate(const UpdateHistoryEntry& entry);

}  // namespace corvqxia::platform
