#include "lib/db/system_upgrade.h"

#include <vector>

#include "lib/db/log.h"
#include "lib/platform/update_history.h"
#include "lib/utils/mutex.h"

namespace corvqxia::db {

bool checkSystemUpgrade() {
  static Mutex mutex;
  MutexLock lock(mutex);

  Result<std::vector<platform::UpdateHistoryEntry>> history = platform::QueryUpdateHistory();
  if (!history.ok()) {
    Log().Warning("error encountered when attempting to query for histories: {}", history.error());
    return false;
  }
  bool inProgress = false;
  for (const platform::UpdateHistoryEntry& entry : *history) {
    if (entry.result_code == platform::kOrcInProgress) {
      Log().Info("{}: InProgress", entry.title);
      inProgress = true;
    } else if (entry.result_code < platform::kOrcNotStarted ||
               entry.result_code > platform::kOrcAborted) {
      Log().Info("{}: Unknown {}", entry.title, entry.result_code);
    }
  }
  return inProgress;
}

}  // namespace corvqxia::db
