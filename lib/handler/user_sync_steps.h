#pragma once

// Steps the user synchronisation's entry points share: its locks, one transaction on each user
// store, and the request for users.

#include <functional>
#include <string>
#include <vector>

#include "lib/db/sql.h"
#include "lib/handler/user_sync.h"
#include "lib/protocol/user.h"
#include "lib/runtime/system_lock.h"
#include "lib/utils/error.h"

namespace corvqxia::handler::user_sync {

// SyncCritical, then DBCritical: what a batch of user changes holds for its whole run.
runtime::CriticalSection EnterSyncAndDb(const UserSyncEnv& env);
// DBCritical alone.
runtime::CriticalSection EnterDb(const UserSyncEnv& env);

// Runs `work` inside one transaction of verifier.db and one of random.db, both committed when it
// succeeds (random.db's first) and both rolled back when it fails.
Error InUserStores(db::verifierDb& verifier, db::randomDb& random,
                   const std::function<Error(db::Tx& verifierTx, db::Tx& randomTx)>& work);

// Runs `work` inside a savepoint of each of the two transactions: a failure undoes its changes in
// both stores and no other.
Error ForOneUser(db::Tx& verifierTx, db::Tx& randomTx, const std::function<Error()>& work);

// Queues one GetUsers request of `idType` for `users` on the "user" channel; a failure is logged as
// "Failed to buffer response '%v'" and returned.
Error RequestUsers(const UserSyncEnv& env, const std::string& idType,
                   std::vector<protocol::GetSingleUser> users);

}  // namespace corvqxia::handler::user_sync
