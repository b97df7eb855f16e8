// The "user" handler: applies the cloud's answer to a request for users. The answer's database
// work is one transaction per store, with a savepoint per user so that one user's failure undoes
// only that user's rows; the local accounts are changed user by user as the rows are written, each
// change's activity event stored as soon as it is made, and the waiting sign-ins are answered once
// everything was applied, while the locks are still held.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/activity/activity.h"
#include "lib/handler/log.h"
#include "lib/handler/user_sync.h"
#include "lib/handler/user_sync_steps.h"
#include "lib/platform/accounts.h"
#include "lib/protocol/user.h"

namespace corvqxia::handler {
namespace {

using user::UserCtx;

// Whether going from the local privilege `from` to the directory's `to` lowers the user's rights.
bool lowersPrivilege(const std::string& from, const std::string& to) {
  using user::kPrivilegeAdministrator, user::kPrivilegeGeneral, user::kPrivilegeLocalAdmin,
      user::kPrivilegeSudo;
  return (from == kPrivilegeAdministrator && (to == kPrivilegeSudo || to == kPrivilegeGeneral)) ||
         (from == kPrivilegeSudo && to == kPrivilegeGeneral) ||
         (from == kPrivilegeLocalAdmin && to == kPrivilegeGeneral);
}

bool passwordChanged(const UserCtx& before, const UserCtx& now) {
  return before.SrpSalt != now.SrpSalt || before.SrpVerifier != now.SrpVerifier;
}

// The stored users an answer refers to, found by identifier or by name; the last match in database
// order wins.
class storedIndex {
 public:
  explicit storedIndex(const std::vector<UserCtx>& stored) : stored_(stored) {}

  const UserCtx* Find(const std::string& idType, const std::string& identifier) {
    if (idType == protocol::kIdTypeID) {
      if (byID_.empty()) {
        for (const UserCtx& user : stored_) byID_[user.UserID] = &user;
      }
      auto found = byID_.find(identifier);
      return found == byID_.end() ? nullptr : found->second;
    }
    if (idType == protocol::kIdTypeUsername) {
      if (byName_.empty()) {
        for (const UserCtx& user : stored_) byName_[user::UsernameKey(user.Username)] = &user;
      }
      auto found = byName_.find(user::UsernameKey(identifier));
      return found == byName_.end() ? nullptr : found->second;
    }
    return nullptr;
  }

 private:
  const std::vector<UserCtx>& stored_;
  std::unordered_map<std::string, const UserCtx*> byID_;
  std::map<std::u32string, const UserCtx*> byName_;
};

// One answer being applied: both stores' transactions are open and both locks held.
class answerApplier {
 public:
  answerApplier(const UserSyncEnv& env, db::verifierDb& verifier, db::Tx& verifierTx,
                db::Tx& randomTx)
      : env_(env), verifier_(verifier), verifierTx_(verifierTx), randomTx_(randomTx) {}

  // Removes the users the cloud no longer lets sign in, signs them out and disables their
  // accounts.
  void handleInvalidUsers(const std::vector<std::string>& identifiers, const std::string& idType,
                          const std::vector<UserCtx>& stored);
  // Writes the licensed users of `users` and brings their local accounts in line. `users` must
  // outlive answerSignIns.
  void handleValidUsers(const std::vector<protocol::UserInfo>& users);

  // Answers the waiting sign-ins: the forbidden ones, then the allowed ones, each in reverse order
  // of the answer.
  void answerSignIns() const;

 private:
  void removeInvalidUser(const UserCtx& user);
  void applyValidUser(const UserCtx& user);
  // Writes `user` into both stores inside their savepoints.
  Error storeUser(const UserCtx& user, bool pwDirty);
  Error insertToRandomDb(bool dirty, const UserCtx& user);
  Error renameIfLocalExists(const std::string& oldName, const std::string& newName);
  bool isNeedLogout(bool storedBefore, const UserCtx* old, const UserCtx& user);
  Error modifyUserAndNotify(bool storedBefore, const UserCtx& user, const UserCtx* old);

  const UserSyncEnv& env_;
  db::verifierDb& verifier_;
  db::Tx& verifierTx_;
  db::Tx& randomTx_;
  std::vector<std::string> forbiddenNames_;
  std::vector<const UserCtx*> allowedUsers_;
};

void answerApplier::handleInvalidUsers(const std::vector<std::string>& identifiers,
                                       const std::string& idType,
                                       const std::vector<UserCtx>& stored) {
  storedIndex index(stored);
  for (const std::string& identifier : identifiers) {
    const UserCtx* match = index.Find(idType, identifier);
    forbiddenNames_.push_back(match != nullptr                      ? match->Username
                              : idType == protocol::kIdTypeUsername ? identifier
                                                                    : std::string());
    if (match == nullptr || user::IsExcludedAccount(match->Username)) continue;
    removeInvalidUser(*match);
  }
}

void answerApplier::removeInvalidUser(const UserCtx& user) {
  const std::string& name = user.Username;
  Log().Info("Remove account {} from db", name);
  const Error removed = user_sync::ForOneUser(verifierTx_, randomTx_, [&]() -> Error {
    if (Error error = verifier_.Delete(verifierTx_, user)) {
      Log().Error("VerifierDb Delete failed {} {}", name, error);
      return error;
    }
    if (Error error = env_.randomDb.DeleteUser(randomTx_, user.UserID)) {
      Log().Error("RandomDb Delete failed {} {}", name, error);
      return error;
    }
    return Error();
  });
  if (removed) return;

  Result<bool> exists = env_.accounts.IsExists(name);
  if (!exists.ok()) {
    Log().Error("user.IsExists {} {}", name, exists.error());
    return;
  }
  if (!*exists) return;
  Result<bool> signedOut = env_.accounts.Logout(name);
  if (!signedOut.ok()) {
    Log().Error("user.Logout {} {}", name, signedOut.error());
    return;
  }
  // Only a session that was there is reported as ended.
  if (*signedOut) activity::AddUserSignedOut(name);
  Result<bool> enabled = env_.accounts.GetEnabled(name);
  if (!enabled.ok()) {
    Log().Error("user.GetEnabled {} {}", name, enabled.error());
    return;
  }
  if (!*enabled) return;
  if (Error error = env_.accounts.SetEnabled(name, false)) {
    Log().Error("user.SetEnabled {} {}", name, error);
    return;
  }
  activity::AddUserDisabled(name);
}

void answerApplier::handleValidUsers(const std::vector<protocol::UserInfo>& users) {
  // Names that differ only in case are one local account: neither directory user gets it, rather
  // than the second taking over the first one's account.
  std::map<std::u32string, std::set<std::string>> identifiersByName;
  for (const protocol::UserInfo& info : users) {
    if (info.License) identifiersByName[user::UsernameKey(info.Username)].insert(info.UserID);
  }
  for (const protocol::UserInfo& info : users) {
    if (!info.License) continue;
    const UserCtx& user = info;
    allowedUsers_.push_back(&user);
    if (identifiersByName[user::UsernameKey(user.Username)].size() > 1) {
      Log().Error("Skip user '{}' ({}): another user of the answer has the same name but for case",
                  user.Username, user.UserID);
      continue;
    }
    applyValidUser(user);
  }
}

void answerApplier::applyValidUser(const UserCtx& user) {
  if (user.UserID.empty() || !platform::IsValidAccountName(user.Username)) {
    Log().Error("Skip user '{}' ({}): not a valid account name or no identifier", user.Username,
                user.UserID);
    return;
  }
  Result<UserCtx> old = verifier_.GetByUserID(verifierTx_, user.UserID);
  if (!old.ok() && !old.error().Is(db::ErrUserNotFound())) {
    Log().Error("Update account (GetByUsername) failed {}, {}", user.Username, old.error());
    return;
  }
  if (user::IsExcludedAccount(user.Username)) return;
  const bool storedBefore = old.ok();
  const UserCtx* before = storedBefore ? &*old : nullptr;

  // getPwDirty: a new user, or a new salt or verifier.
  bool pwDirty = !storedBefore;
  if (storedBefore && passwordChanged(*before, user)) {
    Log().Info("{} password changed", user.Username);
    pwDirty = true;
  }
  if (storeUser(user, pwDirty)) return;
  Log().Debug("Insert '{}' into db done", user.Username);

  if (storedBefore && !user::SameUsername(before->Username, user.Username) &&
      renameIfLocalExists(before->Username, user.Username)) {
    return;
  }
  Result<bool> exists = env_.accounts.IsExists(user.Username);
  if (!exists.ok()) {
    Log().Error("user.IsExists {} ({})", user.Username, exists.error());
    return;
  }
  if (!*exists) {
    Log().Debug("'{}' not exist locally, no need to modify", user.Username);
    return;
  }
  static_cast<void>(modifyUserAndNotify(storedBefore, user, before));
}

Error answerApplier::storeUser(const UserCtx& user, bool pwDirty) {
  return user_sync::ForOneUser(verifierTx_, randomTx_, [&]() -> Error {
    if (Error error = insertToRandomDb(pwDirty, user)) {
      Log().Error("fail to insert into random db ({})", error);
      return error;
    }
    if (Error error = verifier_.Insert(verifierTx_, user)) {
      Log().Error("fail to insert into verifier db ({})", error);
      return error;
    }
    return Error();
  });
}

Error answerApplier::insertToRandomDb(bool dirty, const UserCtx& user) {
  db::RandomDbUserCtx row{.UserID = user.UserID,
                          .Username = user.Username,
                          .FullName = user.DisplayName,
                          .PwDirty = dirty,
                          .HashType = user.HashType,
                          .HashMeta = user.HashMeta};
  row.SetStatus(user.UserStatus);
  if (!dirty) {
    // A dirty flag, once set, stays set until someone else clears it.
    Result<db::RandomDbUserCtx> stored = env_.randomDb.GetUser(randomTx_, user.UserID, "");
    if (stored.ok()) {
      row.PwDirty = stored->PwDirty;
    } else if (!stored.error().Is(db::ErrUserNotFound())) {
      Log().Error("Failed to GetUser {}", stored.error());
      return stored.error();
    }
  }
  if (Error error = env_.randomDb.InsertUser(randomTx_, row)) {
    Log().Error("Failed to InsertUser {}", error);
    return error;
  }
  return Error();
}

Error answerApplier::renameIfLocalExists(const std::string& oldName, const std::string& newName) {
  Result<bool> exists = env_.accounts.IsExists(oldName);
  if (!exists.ok()) {
    Log().Error("user.IsExists {} ({})", oldName, exists.error());
    return exists.error();
  }
  if (!*exists) {
    Log().Info("'{}' not exist locally, not need to rename to {}", oldName, newName);
    return Error();
  }
  Log().Info("User rename from {} to {}", oldName, newName);
  if (Error error = env_.accounts.LogoutWithoutCheck(oldName)) {
    Log().Error("LogoutWithoutCheck {} ({})", oldName, error);
    return error;
  }
  if (Error error = env_.accounts.ForceRename(oldName, newName, "%s-%d", 999)) {
    Log().Error("ForceRename from {} to {} ({})", oldName, newName, error);
    return error;
  }
  activity::AddUserRenamed(oldName, newName);
  return Error();
}

bool answerApplier::isNeedLogout(bool storedBefore, const UserCtx* old, const UserCtx& user) {
  if (storedBefore && passwordChanged(*old, user)) {
    Log().Info("{} password changed", user.Username);
    return true;
  }
  if (user.UserStatus != user::kStatusActive) {
    Log().Info("{} status not active", user.Username);
    return true;
  }
  Result<std::string> local = env_.accounts.GetPrivilege(user.Username);
  if (!local.ok()) {
    Log().Error("user.GetPrivilege '{}' ({})", user.Username, local.error());
    return false;
  }
  if (!lowersPrivilege(*local, user.Privilege)) return false;
  Log().Info("{} privilege lower {} => {}", user.Username, *local, user.Privilege);
  return true;
}

Error answerApplier::modifyUserAndNotify(bool storedBefore, const UserCtx& user,
                                         const UserCtx* old) {
  const std::string& name = user.Username;
  // The sign-out comes first, so that it happens before the account loses rights or is disabled.
  if (isNeedLogout(storedBefore, old, user)) {
    Result<bool> signedOut = env_.accounts.Logout(name);
    if (!signedOut.ok()) {
      Log().Error("user.Logout {} ({})", name, signedOut.error());
      return signedOut.error();
    }
    if (*signedOut) activity::AddUserSignedOut(name);
  }
  Result<std::string> privilege = env_.accounts.GetPrivilege(name);
  if (!privilege.ok()) {
    Log().Error("user.GetPrivilege {} ({})", name, privilege.error());
    return privilege.error();
  }
  Result<bool> enabled = env_.accounts.GetEnabled(name);
  if (!enabled.ok()) {
    Log().Error("user.GetEnabled '{}' ({})", name, enabled.error());
    return enabled.error();
  }
  if (Error error = env_.accounts.Modify(user)) {
    Log().Error("Update account (Modify) failed {}, {}", name, error);
    return error;
  }
  if (*enabled != user.IsEnabled()) {
    if (*enabled) {
      activity::AddUserDisabled(name);
    } else {
      activity::AddUserEnabled(name);
    }
  }
  if (*privilege != user.Privilege)
    activity::AddUserPrivilegeChanged(name, *privilege, user.Privilege);
  return Error();
}

void answerApplier::answerSignIns() const {
  for (auto name = forbiddenNames_.rbegin(); name != forbiddenNames_.rend(); ++name) {
    if (name->empty()) continue;
    UserCtx forbidden;
    forbidden.Username = *name;
    env_.logins.Done(forbidden, true);
  }
  for (auto user = allowedUsers_.rbegin(); user != allowedUsers_.rend(); ++user) {
    env_.logins.Done(**user, false);
  }
}

// The identifiers the cloud refuses: not found, forbidden, or without a licence (named by the kind
// of identifier the request used).
std::vector<std::string> invalidIdentifiers(const protocol::UserInfos& answer) {
  std::vector<std::string> invalid = answer.NotFound.value_or(std::vector<std::string>());
  if (answer.Forbidden)
    invalid.insert(invalid.end(), answer.Forbidden->begin(), answer.Forbidden->end());
  if (answer.Users) {
    for (const protocol::UserInfo& user : *answer.Users) {
      if (!user.License) {
        invalid.push_back(answer.IdType == protocol::kIdTypeUsername ? user.Username : user.UserID);
      }
    }
  }
  return invalid;
}

}  // namespace

void User::Handle(std::string_view data) {
  protocol::UserInfos answer;
  if (Error error = DecodeJson(data, answer)) {
    Log().Error("fail to parse user ({})", error);
    return;
  }
  const runtime::CriticalSection critical = user_sync::EnterSyncAndDb(env_);
  if (!critical.entered()) return;

  const std::vector<std::string> invalid = invalidIdentifiers(answer);
  const std::vector<protocol::UserInfo> users =
      std::move(answer.Users).value_or(std::vector<protocol::UserInfo>());
  const std::shared_ptr<db::verifierDb> verifier = env_.verifierDb();
  std::optional<answerApplier> applied;
  Error error = user_sync::InUserStores(
      *verifier, env_.randomDb, [&](db::Tx& verifierTx, db::Tx& randomTx) -> Error {
        std::vector<UserCtx> stored;
        RETURN_IF_ERROR(verifier->ListUsers(verifierTx, stored));
        applied.emplace(env_, *verifier, verifierTx, randomTx);
        applied->handleInvalidUsers(invalid, answer.IdType, stored);
        applied->handleValidUsers(users);
        return Error();
      });
  if (!applied) {
    Log().Error("fail to ListUsers ({})", error);
    return;
  }
  if (error) Log().Error("fail to commit the users of the answer ({})", error);
  // The per-user lines are debug: an answer of many thousand users would otherwise push the rest
  // of the log out of its rotations at every synchronisation.
  Log().Info("Applied the answer by {}: {} users, {} refused identifiers", answer.IdType,
             users.size(), invalid.size());
  applied->answerSignIns();
}

}  // namespace corvqxia::handler
