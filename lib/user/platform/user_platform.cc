#include "lib/user/platform/user_platform.h"

#include <fmt/format.h>

#include "lib/platform/accounts.h"
#include "lib/platform/sessions.h"
#include "lib/platform/windows_error.h"
#include "lib/runtime/computer_name.h"
#include "lib/user/platform/group_names.h"
#include "lib/user/platform/log.h"

namespace corvqxia::user {
namespace {

constexpr char kServiceDomain[] = "NT Service";
constexpr char kActionAdd[] = "add";
constexpr char kActionDelete[] = "delete";
// What a failed conversion to UTF-16 reports: a zero character is not allowed.
constexpr char kEncodeCause[] = "invalid argument";
// The name of an account on Windows is at most this many bytes long.
constexpr std::size_t kMaxNameBytes = 20;
constexpr std::uint32_t kCreateFlags = platform::kUfScript | platform::kUfPasswdCantChange |
                                       platform::kUfNormalAccount | platform::kUfDontExpirePasswd;

bool HasZero(std::string_view text) { return text.find('\0') != std::string_view::npos; }

Error EncodeUsernameError() { return Error::New("unable to encode username to UTF16"); }

// The Windows status of a failed call, or -1 for a failure without one (the machine's state
// cannot be read).
int StatusOf(const Error& error) { return error.SystemCode().value_or(-1); }

// `text` as the error of a failed call. A Windows status stands alone, as Windows says no more; a
// machine state that cannot be read (no status, or ERROR_FILE_CORRUPT) keeps its cause, which
// names the file, and its status.
Error CallError(std::string text, const Error& cause) {
  const std::optional<int> status = cause.SystemCode();
  if (status && *status != platform::kErrorFileCorrupt)
    return Error::System(*status, std::move(text));
  return Error::Wrap(std::move(text), cause);
}

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string FillPattern(const std::string& pattern, std::string_view base, int i) {
  std::string result;
  for (std::size_t at = 0; at < pattern.size(); ++at) {
    if (pattern[at] == '%' && at + 1 < pattern.size()) {
      const char verb = pattern[at + 1];
      if (verb == 's' || verb == 'd' || verb == '%') {
        result += verb == 's' ? std::string(base) : verb == 'd' ? std::to_string(i) : "%";
        ++at;
        continue;
      }
    }
    result += pattern[at];
  }
  return result;
}

}  // namespace

std::string getNameForRename(const std::string& pattern, const std::string& base, int i) {
  if (i == 0) return base;
  const std::string name = FillPattern(pattern, base, i);
  if (name.size() <= kMaxNameBytes) return name;
  const std::size_t excess = name.size() - kMaxNameBytes;
  std::size_t keep = base.size() > excess ? base.size() - excess : 0;
  while (keep > 0 && IsUtf8Continuation(base[keep])) --keep;
  return FillPattern(pattern, std::string_view(base).substr(0, keep), i);
}

Error UserPlatform::CleanupUserSetting(const std::string&) { return {}; }

Error UserPlatform::Create(const UserCtx& user, const std::string& password) {
  PlatformLog().Info("Add user '{}'", user.Username);
  if (HasZero(user.Username)) {
    return Error::New(fmt::format("unable to encode username to UTF16: {}", kEncodeCause));
  }
  if (HasZero(password)) {
    return Error::New(fmt::format("unable to encode password to UTF16: {}", kEncodeCause));
  }
  platform::UserInfo1 info;
  info.name = user.Username;
  info.password = password;
  info.priv = platform::kUserPrivUser;
  info.comment = kCreateComment;
  info.flags = kCreateFlags;
  std::uint32_t parm_err = 0;
  if (Error error = platform::NetUserAdd(info, &parm_err); !error.ok()) {
    return CallError(
        fmt::format("unable to process: status={} error={}", StatusOf(error), parm_err), error);
  }
  if (!user.DisplayName.empty()) RETURN_IF_ERROR(SetDisplayName(user.Username, user.DisplayName));
  return SetPrivilege(user.Username, user.Privilege);
}

Error UserPlatform::ForceRename(const std::string& old_name, const std::string& new_name,
                                const std::string& pattern, int max_tries) {
  Error renamed = Rename(old_name, new_name);
  if (!renamed.Is(ErrRenameConflict())) return renamed;

  if (Result<bool> signedOut = Logout(new_name); !signedOut.ok()) {
    PlatformLog().Error("LogoutWithoutCheck {}: {}", new_name, signedOut.error());
    return signedOut.error();
  }
  for (int i = 1; i <= max_tries; ++i) {
    const std::string conflict_name = getNameForRename(pattern, new_name, i);
    Error moved = Rename(new_name, conflict_name);
    if (moved.ok()) {
      PlatformLog().Info("Conflict user '{}' is renamed to '{}'", new_name, conflict_name);
      return Rename(old_name, new_name);
    }
    if (!moved.Is(ErrRenameConflict())) return moved;
  }
  return ErrRenameConflict();
}

Result<std::string> UserPlatform::GetDisplayName(const std::string& name) {
  Result<UserInfo> info = userGetInfo(name);
  if (!info.ok()) return info.error();
  return info->full_name;
}

Result<bool> UserPlatform::GetEnabled(const std::string& name) {
  Result<UserInfo> info = userGetInfo(name);
  if (!info.ok()) return info.error();
  return (info->flags & platform::kUfAccountDisable) == 0;
}

Result<std::string> UserPlatform::GetPrivilege(const std::string& name) {
  Result<std::vector<std::string>> groups = getUserBelongGroupnames(name);
  if (!groups.ok()) return groups.error();
  for (const std::string& group : *groups) {
    if (group == AdminGroupName()) return std::string(kPrivilegeAdministrator);
  }
  return std::string(kPrivilegeGeneral);
}

Result<bool> UserPlatform::IsExists(const std::string& name) {
  if (HasZero(name)) return EncodeUsernameError();
  platform::UserInfo1 info;
  Error error = platform::NetUserGetInfo1(name, &info);
  if (error.ok()) return true;
  if (error.SystemCode() == platform::kNerrUserNotFound) return false;
  return error;
}

Result<bool> UserPlatform::IsUserInAdminGroup(const std::string& name) {
  Result<std::string> privilege = GetPrivilege(name);
  if (!privilege.ok()) return privilege.error();
  return *privilege != kPrivilegeGeneral;
}

Result<std::vector<std::string>> UserPlatform::List() {
  std::vector<std::string> names;
  std::uint32_t resume_handle = 0;
  while (true) {
    Result<platform::UserEnumPage> page =
        platform::NetUserEnum(platform::kFilterNormalAccount, &resume_handle);
    if (!page.ok()) {
      const Error& error = page.error();
      std::string text = fmt::format("error fetching user entry, {}:ret={},read={},total={}", error,
                                     StatusOf(error), 0, 0);
      if (error.SystemCode()) return Error::System(*error.SystemCode(), std::move(text));
      return Error::New(std::move(text));
    }
    if (page->status == platform::kErrorMoreData && resume_handle == 0) {
      return Error::New("no resume handle");
    }
    names.insert(names.end(), page->names.begin(), page->names.end());
    if (page->names.size() >= page->total_entries) return names;
  }
}

Result<bool> UserPlatform::Logout(const std::string& name) {
  PlatformLog().Info("Logout user: '{}'", name);
  Result<std::pair<bool, std::uint32_t>> session = findLoginUserSessionId(name);
  if (!session.ok()) return session.error();
  if (!session->first) return false;
  PlatformLog().Info("Logout: do system logout");
  if (Error error = platform::WTSLogoffSession(session->second); !error.ok()) {
    return Error::Wrap("Logout user failed", error);
  }
  return true;
}

Error UserPlatform::LogoutWithoutCheck(const std::string& name) {
  Result<bool> signedOut = Logout(name);
  return signedOut.ok() ? Error() : signedOut.error();
}

Error UserPlatform::Modify(const UserCtx& user) {
  PlatformLog().Info("Modify user '{}'", user.Username);
  RETURN_IF_ERROR(SetDisplayName(user.Username, user.DisplayName));
  RETURN_IF_ERROR(SetPrivilege(user.Username, user.Privilege));
  return SetEnabled(user.Username, user.IsEnabled());
}

Error UserPlatform::Remove(const UserCtx& user) {
  PlatformLog().Info("Remove user '{}'", user.Username);
  if (HasZero(user.Username)) return EncodeUsernameError();
  if (Error error = platform::NetUserDel(user.Username); !error.ok()) {
    return CallError(fmt::format("unable to process. {}", StatusOf(error)), error);
  }
  return {};
}

Error UserPlatform::Rename(const std::string& old_name, const std::string& new_name) {
  if (HasZero(old_name) || HasZero(new_name)) return EncodeUsernameError();
  Error error = platform::NetUserSetName(old_name, new_name);
  if (error.ok()) return {};
  if (error.SystemCode() == platform::kNerrUserExists) return ErrRenameConflict();
  return CallError(fmt::format("Rename procNetUserSetInfo.Call failed, {}", error), error);
}

bool UserPlatform::SameUsername(std::string_view a, std::string_view b) {
  return user::SameUsername(a, b);
}

Error UserPlatform::SetDisplayName(const std::string& name, const std::string& full_name) {
  if (HasZero(name) || HasZero(full_name)) return EncodeUsernameError();
  if (Error error = platform::NetUserSetFullName(name, full_name); !error.ok()) {
    return CallError(fmt::format("SetDisplayName procNetUserSetInfo.Call failed, {}", error),
                     error);
  }
  return {};
}

Error UserPlatform::SetEnabled(const std::string& name, bool enabled) {
  return enabled ? userDelFlags(name, platform::kUfAccountDisable)
                 : userAddFlags(name, platform::kUfAccountDisable);
}

Error UserPlatform::SetPrivilege(const std::string& name, const std::string& privilege) {
  const std::string* leave;
  const std::string* join;
  if (privilege == kPrivilegeAdministrator) {
    leave = &UsersGroupName();
    join = &AdminGroupName();
  } else if (privilege == kPrivilegeGeneral) {
    leave = &AdminGroupName();
    join = &UsersGroupName();
  } else {
    PlatformLog().Error("unknown privilege '{}' of user '{}'", privilege, name);
    return {};
  }
  Result<std::string> computer = runtime::GetComputerNameString();
  if (!computer.ok()) return Error::Wrap("unable to get computer name", computer.error());
  RETURN_IF_ERROR(adjustGroupMembership(*computer, name, *leave, kActionDelete));
  return adjustGroupMembership(*computer, name, *join, kActionAdd);
}

Error UserPlatform::AdjustServiceGroup(const std::string& service, const std::string& action) {
  return adjustGroupMembership(kServiceDomain, service, AdminGroupName(), action);
}

Result<UserInfo> UserPlatform::userGetInfo(const std::string& name) {
  if (HasZero(name)) return EncodeUsernameError();
  platform::UserInfo1 info1;
  platform::UserInfo10 info10;
  Error error = platform::NetUserGetInfo1(name, &info1);
  if (error.ok()) error = platform::NetUserGetInfo10(name, &info10);
  if (!error.ok()) return CallError("unable to get data structure", error);
  return UserInfo{info1.flags, info10.full_name};
}

Error UserPlatform::userSetFlags(const std::string& name, std::uint32_t flags) {
  if (Error error = platform::NetUserSetFlags(name, flags); !error.ok()) {
    return CallError(fmt::format("unable to process. {}", StatusOf(error)), error);
  }
  return {};
}

Error UserPlatform::userAddFlags(const std::string& name, std::uint32_t bits) {
  Result<UserInfo> info = userGetInfo(name);
  if (!info.ok()) return info.error();
  return userSetFlags(name, info->flags | bits);
}

Error UserPlatform::userDelFlags(const std::string& name, std::uint32_t bits) {
  Result<UserInfo> info = userGetInfo(name);
  if (!info.ok()) return info.error();
  return userSetFlags(name, info->flags & ~bits);
}

Result<std::vector<std::string>> UserPlatform::getUserBelongGroupnames(const std::string& name) {
  if (HasZero(name)) return EncodeUsernameError();
  std::vector<std::string> groups;
  if (Error error = platform::NetUserGetLocalGroups(name, true, &groups); !error.ok()) {
    return CallError("error fetching user entry", error);
  }
  return groups;
}

Error UserPlatform::adjustGroupMembership(const std::string& domain, const std::string& name,
                                          const std::string& group, const std::string& action) {
  const std::string member = domain + "\\" + name;
  if (HasZero(member)) return EncodeUsernameError();
  if (HasZero(group)) return Error::New("unable to encode group name to UTF16");
  Error error;
  if (action == kActionAdd) {
    error = platform::NetLocalGroupAddMembers(group, member);
  } else if (action == kActionDelete) {
    error = platform::NetLocalGroupDelMembers(group, member);
  } else {
    return Error::New(fmt::format("unknown action {}", action));
  }
  const int status = error.ok() ? 0 : StatusOf(error);
  if (status == 0 || status == platform::kErrorMemberNotInAlias ||
      status == platform::kErrorMemberInAlias) {
    return {};
  }
  return CallError(fmt::format("unable to process. {}", status), error);
}

Result<std::pair<bool, std::uint32_t>> UserPlatform::findLoginUserSessionId(
    const std::string& name) {
  Result<std::vector<platform::SessionInfo>> sessions = platform::WTSEnumerateSessions();
  if (!sessions.ok()) return sessions.error();
  for (const platform::SessionInfo& session : *sessions) {
    Result<std::string> user = getUsername(session.session_id);
    if (!user.ok()) return user.error();
    if (user::SameUsername(*user, name)) return std::make_pair(true, session.session_id);
  }
  return std::make_pair(false, std::uint32_t{0});
}

Result<std::string> UserPlatform::getUsername(std::uint32_t session_id) {
  return platform::WTSQuerySessionUserName(session_id);
}

UserInterface& UserInstance() {
  static UserPlatform instance;
  return instance;
}

}  // namespace corvqxia::user
