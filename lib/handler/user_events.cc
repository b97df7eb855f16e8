// The pushed events about users, groups and licences: each starts a request for users.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "lib/handler/log.h"
#include "lib/handler/user_sync.h"
#include "lib/handler/user_sync_steps.h"
#include "lib/protocol/user.h"

namespace corvqxia::handler {

void UserChange::Handle(std::string_view data) {
  protocol::UserChangeMessage message;
  if (Error error = DecodeJson(data, message)) {
    Log().Error("Fail to parse user change: {}", error);
    return;
  }
  const runtime::CriticalSection critical = user_sync::EnterDb(env_);
  if (!critical.entered()) return;

  Result<user::UserCtx> stored = env_.verifierDb()->GetByUserID(message.UserID);
  if (stored.ok()) {
    static_cast<void>(
        user_sync::RequestUsers(env_, protocol::kIdTypeID, {{stored->UserID, stored->Version}}));
    return;
  }
  if (!stored.error().Is(db::ErrUserNotFound())) {
    Log().Error("GetByUserID failed {}", stored.error());
    return;
  }
  if (user::SameUsername(message.Username, user::kGuestAccount)) return;
  Result<bool> exists = env_.accounts.IsExists(message.Username);
  if (!exists.ok()) {
    Log().Error("user IsExists failed {}", exists.error());
    return;
  }
  if (!*exists) return;
  static_cast<void>(
      user_sync::RequestUsers(env_, protocol::kIdTypeUsername, {{message.Username, 0}}));
}

void GroupChange::Handle(std::string_view data) {
  protocol::GroupChangeMessage message;
  if (Error error = DecodeJson(data, message)) {
    Log().Error("Fail to parse group change: {}", error);
    return;
  }
  if (Error error = SyncService->SyncUser(false)) Log().Error("Fail to do Sync, {}", error);
}

void LicenseChanged::Handle(std::string_view data) {
  protocol::LicenseChangedMessage message;
  if (Error error = DecodeJson(data, message)) {
    Log().Error("Fail to parse license change: {}", error);
    return;
  }
  const std::vector<std::string> none;
  if (!hasCommonInDB(message.AssignedList.value_or(none)) &&
      !hasCommonInDB(message.UnassignedList.value_or(none))) {
    return;
  }
  if (Error error = SyncService->SyncUser(false)) Log().Error("Fail to do Sync, {}", error);
}

bool LicenseChanged::hasCommonInDB(const std::vector<std::string>& list) {
  if (list.empty()) return false;
  std::vector<db::RandomDbUserCtx> users;
  if (Error error = randomDb_.ListUsers(users)) {
    Log().Error("Fail to list users, {}", error);
    return true;
  }
  const std::set<std::string> wanted(list.begin(), list.end());
  return std::any_of(users.begin(), users.end(),
                     [&](const db::RandomDbUserCtx& user) { return wanted.contains(user.UserID); });
}

}  // namespace corvqxia::handler
