// The update history, in the form of the process's machine.

#include "lib/platform/update_history.h"

#include "lib/platform/emulated/update_history.h"
#include "lib/platform/machine_kind.h"
#include "lib/platform/native/update_history.h"
#include "lib/platform/windows_error.h"

namespace corvqxia::platform {

Result<std::vector<UpdateHistoryEntry>> QueryUpdateHistory() {
  return OnNativeMachine() ? native::QueryUpdateHistory() : emulated::QueryUpdateHistory();
}

Error RecordUpdate(const UpdateHistoryEntry& entry) {
  // The package manager writes the native machine's history.
  if (OnNativeMachine()) return WindowsError("RecordUpdate", kErrorNotSupported);
  return emulated::RecordUpdate(entry);
}

}  // namespace corvqxia::platform
