#pragma once

// The native machine's update history: the package installations and upgrades that dpkg records
// in its log, /var/log/dpkg.log.

#include <vector>

#include "lib/platform/update_history.h"
#include "lib/utils/error.h"

namespace corvqxia::platform::native {

// One entry per "install" and "upgrade" line of the log, in the log's order, titled with the
// line's words after its time ("upgrade libssl3:amd64 3.0.11-1 3.0.13-1"). Its result comes from
// the package's "status" lines after it: kOrcSucceeded once the package is "installed" at the new
// version, kOrcFailed when it is installed at another version (dpkg undid the change) or ends
// "not-installed" or "config-files", kOrcInProgress until then. No entries without the log (a
// computer without dpkg).
Result<std::vector<UpdateHistoryEntry>> QueryUpdateHistory();

}  // namespace corvqxia::platform::native
