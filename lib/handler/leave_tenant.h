#pragma once

// What the device does when it leaves its tenant for good (removed by the cloud, refused by it,
// its identity duplicated or its signature changed): the computer goes back to its local
// administrators and the users' data is emptied.

#include <functional>
#include <string>

#include "lib/utils/error.h"

namespace corvqxia::handler {

// Gives the computer back to its local administrators when none of them is enabled (DoQuit), then
// empties the verifier and key databases; the clean-up logs each of its own failures.
void ReleaseComputer();

// The whole sequence, in this order: stores the final `status`, hands the outcome of that write to
// `stored` (each caller logs a failure in its own words), then ReleaseComputer, whether or not the
// status could be stored.
void LeaveTenant(const std::string& status, const std::function<void(const Error&)>& stored);

}  // namespace corvqxia::handler
