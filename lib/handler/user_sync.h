#pragma once

// User synchronisation: keeps verifier.db, random.db's user table and the local accounts of
// directory users in step with the tenant's directory. The agent asks for users on the "user"
// channel and applies the answers as they arrive; pushed events about users, groups and licences
// start new requests. Local accounts are never created or deleted here: they are renamed, signed
// out, enabled, disabled and given their privilege and full name, and database rows come and go.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/channel_manager/conversation_port.h"
#include "lib/db/random_db.h"
#include "lib/db/verifier_db.h"
#include "lib/handler/sync_service.h"
#include "lib/login_manager/login_manager.h"
#include "lib/runtime/flag_watcher.h"
#include "lib/runtime/system_lock.h"
#include "lib/user/user.h"
#include "lib/utils/duration.h"
#include "lib/utils/error.h"
#include "lib/utils/mutex.h"
#include "lib/utils/thread_annotations.h"
#include "lib/websocket/message_route.h"

namespace corvqxia::handler {

// What the synchronisation works on: the process's own by default (ProcessUserSyncEnv), stand-ins
// in tests. Everything must outlive the handlers and services that hold it.
struct UserSyncEnv {
  user::UserInterface& accounts;
  // The verifier store current now (a clean-up replaces it).
  std::function<std::shared_ptr<db::verifierDb>()> verifierDb;
  db::randomDb& randomDb;
  login_manager::ILoginManager& logins;
  channel_manager::IConversationPort& conversation;
  runtime::FlagWatcher& flags;
  runtime::ISystemLock& syncCritical;
  runtime::ISystemLock& dbCritical;
  // How long each of the two locks is waited for.
  Duration lockLimit = std::chrono::seconds(5);
};

// The process's accounts, stores, login manager, flags and locks, with `conversation` to queue
// requests on.
UserSyncEnv ProcessUserSyncEnv(channel_manager::IConversationPort& conversation);

// SyncUser(false), the remote run: drops the stored users whose local account is gone, then asks
// the cloud for every stored user by "ID" and for every local account without a stored user by
// "Username". SyncUser(true), the local run: the same purge, then the stored profiles are applied
// to the local accounts again; it turns remote when the cloud is connected and a local account
// appeared since the last local run. Lock time-outs and a stopping service make a run a no-op that
// reports success.
class AgentSyncService : public ISyncService {
 public:
  explicit AgentSyncService(UserSyncEnv env) : env_(std::move(env)) {}

  Error SyncUser(bool local) override;

 private:
  // Whether a local run must turn remote; replaces the known local accounts with `localNames`.
  bool sawNewLocalAccount(const std::vector<std::string>& localNames) EXCLUDES(knownMutex_);
  // Deletes from both stores every stored user whose name is not among `localNames`.
  Error purge(db::verifierDb& verifier, const std::vector<std::string>& localNames);
  Error requestUsers(const std::vector<user::UserCtx>& stored,
                     const std::vector<std::string>& localNames);
  Error reapplyProfiles(const std::vector<user::UserCtx>& stored);

  UserSyncEnv env_;
  // The local accounts seen by the last local run made while the cloud was connected. Only read
  // and written under SyncCritical; the mutex only makes that visible to the analysis.
  Mutex knownMutex_;
  std::vector<std::string> knownLocalAccounts_ GUARDED_BY(knownMutex_);
};

// "user": applies the cloud's answer to a request for users, then answers the sign-ins waiting
// for them.
class User : public websocket::MessageHandlerInterface {
 public:
  explicit User(UserSyncEnv env) : env_(std::move(env)) {}
  void Handle(std::string_view data) override;

 private:
  UserSyncEnv env_;
};

// "userChangedEvent": asks for the one user the event names.
class UserChange : public websocket::MessageHandlerInterface {
 public:
  explicit UserChange(UserSyncEnv env) : env_(std::move(env)) {}
  void Handle(std::string_view data) override;

 private:
  UserSyncEnv env_;
};

// "groupChangedEvent": a remote synchronisation.
class GroupChange : public websocket::MessageHandlerInterface {
 public:
  explicit GroupChange(std::shared_ptr<ISyncService> sync) : SyncService(std::move(sync)) {}
  void Handle(std::string_view data) override;

 private:
  std::shared_ptr<ISyncService> SyncService;
};

// "licenseChanged": a remote synchronisation when a stored user gained or lost a licence.
class LicenseChanged : public websocket::MessageHandlerInterface {
 public:
  LicenseChanged(std::shared_ptr<ISyncService> sync, db::randomDb& randomDb)
      : SyncService(std::move(sync)), randomDb_(randomDb) {}
  void Handle(std::string_view data) override;

 private:
  // Whether some user of random.db has an identifier in `list`; true when they cannot be read.
  bool hasCommonInDB(const std::vector<std::string>& list);

  std::shared_ptr<ISyncService> SyncService;
  db::randomDb& randomDb_;
};

}  // namespace corvqxia::handler
