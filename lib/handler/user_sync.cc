#include "lib/handler/user_sync.h"

#include <set>
#include <utility>

#include "lib/db/clean.h"
#include "lib/handler/log.h"
#include "lib/handler/user_sync_steps.h"
#include "lib/protocol/message.h"
#include "lib/user/platform/user_platform.h"

namespace corvqxia::handler {

UserSyncEnv ProcessUserSyncEnv(channel_manager::IConversationPort& conversation) {
  return UserSyncEnv{.accounts = user::UserInstance(),
                     .verifierDb = [] { return db::VerifierDb(); },
                     .randomDb = db::RandomDb(),
                     .logins = login_manager::LoginManager(),
                     .conversation = conversation,
                     .flags = runtime::Flags(),
                     .syncCritical = user::SyncCritical(),
                     .dbCritical = db::DBCritical()};
}

namespace user_sync {

runtime::CriticalSection EnterSyncAndDb(const UserSyncEnv& env) {
  return runtime::CriticalSection(
      {{env.syncCritical, "user.SyncCritical"}, {env.dbCritical, "db.DBCritical"}}, env.lockLimit,
      Log());
}

runtime::CriticalSection EnterDb(const UserSyncEnv& env) {
  return runtime::CriticalSection({{env.dbCritical, "db.DBCritical"}}, env.lockLimit, Log());
}

Error InUserStores(db::verifierDb& verifier, db::randomDb& random,
                   const std::function<Error(db::Tx& verifierTx, db::Tx& randomTx)>& work) {
  return verifier.TxExec([&](db::Tx& verifierTx) {
    return random.TxExec([&](db::Tx& randomTx) { return work(verifierTx, randomTx); });
  });
}

Error ForOneUser(db::Tx& verifierTx, db::Tx& randomTx, const std::function<Error()>& work) {
  return verifierTx.Savepoint([&] { return randomTx.Savepoint(work); });
}

Error RequestUsers(const UserSyncEnv& env, const std::string& idType,
                   std::vector<protocol::GetSingleUser> users) {
  const protocol::GetUsers request{.Users = std::move(users), .IdType = idType};
  if (Error error = env.conversation.BufferResponse(protocol::channel::kUser, request)) {
    Log().Error("Failed to buffer response '{}'", error);
    return error;
  }
  return Error();
}

}  // namespace user_sync

namespace {

std::set<std::u32string> usernameKeys(const std::vector<std::string>& names) {
  std::set<std::u32string> keys;
  for (const std::string& name : names) keys.insert(user::UsernameKey(name));
  return keys;
}

}  // namespace

Error AgentSyncService::SyncUser(bool local) {
  Log().Info("Sync locally = {}", local);
  const runtime::CriticalSection critical = user_sync::EnterSyncAndDb(env_);
  if (!critical.entered()) return Error();

  Result<std::vector<std::string>> listed = env_.accounts.List();
  if (!listed.ok()) {
    Log().Error("Failed to List local usernames, {}", listed.error());
    return listed.error();
  }
  std::vector<std::string> localNames;
  for (std::string& name : *listed) {
    if (!user::IsExcludedAccount(name)) localNames.push_back(std::move(name));
  }
  if (local && env_.flags.Get(runtime::kConversationOnlineFlag) && sawNewLocalAccount(localNames)) {
    local = false;
  }

  const std::shared_ptr<db::verifierDb> verifier = env_.verifierDb();
  RETURN_IF_ERROR(purge(*verifier, localNames));
  std::vector<user::UserCtx> stored;
  if (Error error = verifier->ListUsers(stored)) {
    Log().Error("Failed to List db users, {}", error);
    return error;
  }
  return local ? reapplyProfiles(stored) : requestUsers(stored, localNames);
}

bool AgentSyncService::sawNewLocalAccount(const std::vector<std::string>& localNames) {
  MutexLock lock(knownMutex_);
  const std::set<std::u32string> known = usernameKeys(knownLocalAccounts_);
  knownLocalAccounts_ = localNames;
  for (const std::string& name : localNames) {
    if (!known.contains(user::UsernameKey(name))) {
      Log().Info("user '{}' is a new user, sync remotely", name);
      return true;
    }
  }
  return false;
}

Error AgentSyncService::purge(db::verifierDb& verifier,
                              const std::vector<std::string>& localNames) {
  const std::set<std::u32string> local = usernameKeys(localNames);
  bool listed = false;
  Error failed;  // the deletion that ended the purge; the ones before it are kept
  Error error = user_sync::InUserStores(
      verifier, env_.randomDb, [&](db::Tx& verifierTx, db::Tx& randomTx) -> Error {
        std::vector<user::UserCtx> stored;
        RETURN_IF_ERROR(verifier.ListUsers(verifierTx, stored));
        listed = true;
        for (const user::UserCtx& user : stored) {
          if (local.contains(user::UsernameKey(user.Username))) continue;
          Log().Debug("Remove account {} from db", user.Username);
          failed = user_sync::ForOneUser(verifierTx, randomTx, [&]() -> Error {
            if (Error deleted = verifier.Delete(verifierTx, user)) {
              Log().Error("VerifierDb Delete failed {} {}", user.Username, deleted);
              return deleted;
            }
            if (Error deleted = env_.randomDb.DeleteUser(randomTx, user.UserID)) {
              Log().Error("RandomDb Delete failed {} {}", user.Username, deleted);
              return deleted;
            }
            return Error();
          });
          if (failed) break;
        }
        return Error();
      });
  if (error) {
    if (listed) {
      Log().Error("Failed to commit the purge, {}", error);
    } else {
      Log().Error("Failed to List db users, {}", error);
    }
    return error;
  }
  return failed;
}

Error AgentSyncService::requestUsers(const std::vector<user::UserCtx>& stored,
                                     const std::vector<std::string>& localNames) {
  if (!stored.empty()) {
    std::vector<protocol::GetSingleUser> byID;
    byID.reserve(stored.size());
    for (const user::UserCtx& user : stored) byID.push_back({user.UserID, user.Version});
    RETURN_IF_ERROR(user_sync::RequestUsers(env_, protocol::kIdTypeID, std::move(byID)));
  }
  std::set<std::u32string> storedNames;
  for (const user::UserCtx& user : stored) storedNames.insert(user::UsernameKey(user.Username));
  std::vector<protocol::GetSingleUser> byName;
  for (const std::string& name : localNames) {
    if (!storedNames.contains(user::UsernameKey(name))) byName.push_back({name, 0});
  }
  if (byName.empty()) return Error();
  return user_sync::RequestUsers(env_, protocol::kIdTypeUsername, std::move(byName));
}

Error AgentSyncService::reapplyProfiles(const std::vector<user::UserCtx>& stored) {
  Error last;
  for (const user::UserCtx& user : stored) {
    last = env_.accounts.Modify(user);
    if (last) Log().Error("Modify user {} failed {}", user.Username, last);
  }
  return last;
}

}  // namespace corvqxia::handler
