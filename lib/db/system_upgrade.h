#pragma once

// checkSystemUpgrade: after a failing verifier operation, tells from the Windows Update history
// whether an operating-system update in progress may explain the failure (the history comes from
// platform/update_history.h). Diagnostics only.

namespace corvqxia::db {

// Logs "<title>: InProgress" for each entry with result code 1 and "<title>: Unknown <code>" for
// codes outside 0-5; true when some update is in progress. One check at a time.
bool checkSystemUpgrade();

}  // namespace corvqxia::db
