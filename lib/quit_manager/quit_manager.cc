#include "lib/quit_manager/quit_manager.h"

#include <array>
#include <chrono>
#include <map>
#include <string>

#include "lib/platform/file.h"
#include "lib/quit_manager/log.h"
#include "lib/runtime/files.h"
#include "lib/runtime/system_lock.h"
#include "lib/user/platform/user_platform.h"
#include "lib/user/user.h"

namespace corvqxia::quit_manager {
namespace {

// The built-in accounts whose state is noted, under their English names.
constexpr std::array<const char*, 1> kTrackedAccounts = {"Administrator"};

constexpr Duration kSyncCriticalTimeout = std::chrono::seconds(5);

// Account name to enabled state, for every local account in the administrators group.
using AdminTable = std::map<std::string, bool>;

Result<std::string> trackingFilePath() { return runtime::GetDataFolder(kTrackingFile); }

Result<AdminTable> getAdmins(user::UserInterface& users) {
  Result<std::vector<std::string>> names = users.List();
  if (!names.ok()) return names.error();
  AdminTable admins;
  for (const std::string& name : *names) {
    Result<bool> admin = users.IsUserInAdminGroup(name);
    if (!admin.ok()) {
      Log().Error("enableAdmins: IsUserInAdminGroup for {} failed, {}", name, admin.error());
      continue;
    }
    if (!*admin) continue;
    Result<bool> enabled = users.GetEnabled(name);
    if (!enabled.ok()) {
      Log().Error("enableAdmins: GetEnabled for {} failed, {}", name, enabled.error());
      continue;
    }
    admins[name] = *enabled;
  }
  return admins;
}

void enableAdmins(user::UserInterface& users, const AdminTable& admins) {
  for (const auto& [name, enabled] : admins) {
    if (enabled) continue;
    Log().Info("enableAdmins: re-enable {}", name);
    if (Error error = users.SetEnabled(name, true)) {
      Log().Error("enableAdmins: SetEnabled for {} failed, {}", name, error);
    }
  }
}

void recoverTracked(user::UserInterface& users) {
  QuitManager tracked;
  Result<std::string> path = trackingFilePath();
  Error error = path.ok() ? runtime::ReadFileToStruct(*path, tracked) : path.error();
  if (error) {
    Log().Error("recoverTracked: ReadFileToStruct failed, {}", error);
    return;
  }
  for (const auto& [name, context] : tracked.UserMap) {
    Log().Info("DoQuitRecover for {}, {}", name, context.Enabled);
    if (Error set_error = users.SetEnabled(name, context.Enabled)) {
      Log().Error("DoQuitRecover for {}, {} failed {}", name, context.Enabled, set_error);
    }
  }
}

// The part of DoQuit that runs under SyncCritical.
void doQuitLocked(user::UserInterface& users) {
  Result<std::vector<std::string>> names = users.List();
  if (!names.ok()) return;
  for (const std::string& name : *names) {
    if (Error error = users.CleanupUserSetting(name)) {
      Log().Error("CleanupUserSetting for {} failed, {}", name, error);
    }
  }

  Result<AdminTable> admins = getAdmins(users);
  if (!admins.ok()) {
    Log().Error("DoQuit: getAdmins failed, {}", admins.error());
    return;
  }
  for (const auto& [name, enabled] : *admins) {
    if (enabled && !user::SameUsername(name, user::kServiceAccount)) {
      Log().Info("DoQuit: There's an enabled admin ({}), skip", name);
      return;
    }
  }

  Log().Info("DoQuit: There's no enabled admin, do quit");
  enableAdmins(users, *admins);
  recoverTracked(users);
}

}  // namespace

Error Track() {
  Result<std::string> path = trackingFilePath();
  if (!path.ok()) return path.error();
  Result<bool> exists = platform::PathExists(*path);
  if (!exists.ok()) return exists.error();
  if (*exists) return {};

  user::UserInterface& users = user::UserInstance();
  QuitManager tracked;
  for (const char* name : kTrackedAccounts) {
    Result<bool> found = users.IsExists(name);
    if (!found.ok()) {
      Log().Error("user.IsExists failed {}", found.error());
      continue;
    }
    if (!*found) {
      Log().Info("quit_manager track for {} not exists", name);
      continue;
    }
    Result<bool> enabled = users.GetEnabled(name);
    if (!enabled.ok()) {
      Log().Error("user.GetEnabled failed {}", enabled.error());
      continue;
    }
    tracked.UserMap[name].Enabled = *enabled;
  }

  Result<std::string> json = EncodeJson(tracked);
  if (!json.ok()) return json.error();
  return runtime::WriteFile(*path, *json, 0600);
}

void DoQuit() {
  runtime::CriticalSection critical({{user::SyncCritical(), "user.SyncCritical"}},
                                    kSyncCriticalTimeout, Log());
  if (critical.entered()) doQuitLocked(user::UserInstance());
}

}  // namespace corvqxia::quit_manager
