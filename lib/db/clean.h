#pragma once

// Taking the user databases out of service: the clean-up table of callbacks, the verifier
// database's destruction and the DBCritical lock that serialises batches of changes to the user
// databases across threads and processes.

#include <chrono>
#include <functional>
#include <string>

#include "lib/runtime/system_lock.h"
#include "lib/utils/duration.h"
#include "lib/utils/error.h"

namespace corvqxia::db {

// The lock "QXIdentityAgentDBSync", created on first use.
runtime::SystemLock& DBCritical();

inline constexpr Duration kDBCriticalTimeout = std::chrono::seconds(5);

// Adds or replaces the named entry of the process-wide clean-up table.
void RegisterCleanDBCallback(const std::string& name, std::function<Error()> callback);

// cleanUpDB without sparing random.db, and sparing it.
Error CleanUpRDBAndVDB();
Error CleanUpVDB();

// Under DBCritical (taken within `lockTimeout`; when it cannot be, nothing changes and the result
// is success): runs every clean-up callback, destroys verifier.db (clearing the verifier-ready
// flag) and, unless `keepRandom`, empties random.db. Goes on after failures and returns the last.
Error cleanUpDB(bool keepRandom, Duration lockTimeout = kDBCriticalTimeout);
// cleanUpDB's work, for a caller that already holds DBCritical.
Error cleanUpDBLocked(bool keepRandom);

// For a device that has left the tenant: empties the user databases (CleanUpRDBAndVDB) when a
// clean-up of its removal could not, that is when verifier.db exists or random.db (open) holds a
// row; nothing at all when they are empty.
Error CleanUpLeftUserData();

// Closes the process-wide verifier store and deletes data/verifier.db; after a successful delete
// the next VerifierDb() is a fresh, unopened store.
Error DestroyVerifierDb();

}  // namespace corvqxia::db
