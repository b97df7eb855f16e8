// The account calls of accounts.h over the emulated machine's account database
// (accounts_state.h): Windows' rules for names, flags and membership, and its status codes.

#include "lib/platform/emulated/accounts.h"

#include <algorithm>

#include "lib/platform/account_results.h"
#include "lib/platform/emulated/accounts_state.h"
#include "lib/platform/emulated/text.h"
#include "lib/platform/machine.h"
#include "lib/utils/utf16.h"

namespace corvqxia::platform::emulated {
namespace {

constexpr char kBuiltinDomain[] = "BUILTIN";
constexpr char kServiceDomain[] = "NT SERVICE";
// USER_INFO_1 field indexes that NetUserAdd reports for a refused field.
constexpr std::uint32_t kPrivParmNum = 5;
constexpr std::uint32_t kFlagsParmNum = 8;

Error Status(int code, const std::string& context) { return WindowsError(context, code); }

bool NameTaken(const AccountsState& state, std::string_view name, const Account* except) {
  const Account* account = FindAccount(state, name);
  return (account != nullptr && account != except) || FindGroup(state, name) != nullptr;
}

bool OneAccountKind(std::uint32_t flags) {
  const std::uint32_t kind = flags & kUfAccountTypeMask;
  return kind != 0 && (kind & (kind - 1)) == 0;
}

Result<std::string> ComputerName() {
  ASSIGN_OR_RETURN(const std::u16string name, GetComputerNameEx(ComputerNameFormat::kNetBios));
  return Utf16ToUtf8(name);
}

// The SID a group member "DOMAIN\name" (or a bare name) stands for: a local account's or group's
// SID, or "NT SERVICE\name" for a service's virtual account.
Result<std::string> MemberSid(const AccountsState& state, const std::string& member) {
  const std::size_t slash = member.find('\\');
  const std::string_view domain =
      slash == std::string::npos ? std::string_view() : std::string_view(member).substr(0, slash);
  const std::string_view name = slash == std::string::npos
                                    ? std::string_view(member)
                                    : std::string_view(member).substr(slash + 1);
  const Error none = Status(kErrorNoSuchMember, "member " + member);
  if (EqualsIgnoringCase(domain, kServiceDomain)) {
    if (!IsValidAccountName(name)) return none;
    return std::string(kServiceDomain) + "\\" + std::string(name);
  }
  if (!domain.empty() && domain != "." && !EqualsIgnoringCase(domain, kBuiltinDomain)) {
    ASSIGN_OR_RETURN(const std::string computer, ComputerName());
    if (!EqualsIgnoringCase(domain, computer)) return none;
  }
  if (const Account* account = FindAccount(state, name)) return state.AccountSid(*account);
  if (const Group* group = FindGroup(state, name)) return GroupSid(*group);
  return none;
}

// The name "DOMAIN\name" of a member SID, for listings.
std::string MemberName(const AccountsState& state, const std::string& sid,
                       const std::string& computer) {
  for (const Account& account : state.accounts) {
    if (state.AccountSid(account) == sid) return computer + "\\" + account.name;
  }
  for (const Group& group : state.groups) {
    if (GroupSid(group) == sid) return std::string(kBuiltinDomain) + "\\" + group.name;
  }
  return sid;
}

// The groups that `sid` belongs to, directly and, with `indirect`, through groups that are
// members of other groups; in group order.
std::vector<const Group*> GroupsOf(const AccountsState& state, const std::string& sid,
                                   bool indirect) {
  std::vector<std::string> sids{sid};
  std::vector<const Group*> found;
  for (std::size_t i = 0; i < sids.size(); ++i) {
    for (const Group& group : state.groups) {
      if (std::find(group.members.begin(), group.members.end(), sids[i]) == group.members.end() ||
          std::find(found.begin(), found.end(), &group) != found.end()) {
        continue;
      }
      found.push_back(&group);
      if (indirect) sids.push_back(GroupSid(group));
    }
  }
  std::sort(found.begin(), found.end());  // storage order: the groups live in one vector
  return found;
}

std::uint32_t Privilege(const AccountsState& state, const Account& account) {
  const std::vector<const Group*> groups = GroupsOf(state, state.AccountSid(account), true);
  auto member_of = [&](std::uint32_t rid) {
    return std::any_of(groups.begin(), groups.end(),
                       [&](const Group* group) { return group->rid == rid; });
  };
  if (member_of(kAdministratorsRid)) return kUserPrivAdmin;
  if (member_of(kGuestsRid) && !member_of(kUsersRid)) return kUserPrivGuest;
  return kUserPrivUser;
}

// Applies `change` to the account `name`; kNerrUserNotFound when there is none.
Error UpdateAccount(const std::string& name,
                    const std::function<Error(AccountsState&, Account&)>& change) {
  return UpdateAccountsState([&](AccountsState& state) {
    Account* account = FindAccount(state, name);
    if (account == nullptr) return Status(kNerrUserNotFound, "user " + name);
    return change(state, *account);
  });
}

Error ChangeMembership(const std::string& group_name, const std::string& member, bool add) {
  return UpdateAccountsState([&](AccountsState& state) {
    Group* group = FindGroup(state, group_name);
    if (group == nullptr) return Status(kNerrGroupNotFound, "group " + group_name);
    ASSIGN_OR_RETURN(std::string sid, MemberSid(state, member));
    auto at = std::find(group->members.begin(), group->members.end(), sid);
    if (add) {
      if (at != group->members.end()) return Status(kErrorMemberInAlias, member);
      group->members.push_back(std::move(sid));
    } else {
      if (at == group->members.end()) return Status(kErrorMemberNotInAlias, member);
      group->members.erase(at);
    }
    return Error();
  });
}

}  // namespace

Error NetUserAdd(const UserInfo1& info, std::uint32_t* parm_err) {
  if (parm_err != nullptr) *parm_err = 0;
  if (!IsValidAccountName(info.name)) return Status(kNerrBadUsername, "user name");
  if (info.priv != kUserPrivUser || !OneAccountKind(info.flags)) {
    if (parm_err != nullptr) *parm_err = info.priv != kUserPrivUser ? kPrivParmNum : kFlagsParmNum;
    return Status(kErrorInvalidParameter, "user " + info.name);
  }
  ASSIGN_OR_RETURN(const PasswordHash password, HashPassword(info.password));
  return UpdateAccountsState([&](AccountsState& state) {
    if (state.machine_sid.empty())
      return Error::New(std::string(kAccountsStateFile) + ": no machine SID");
    if (NameTaken(state, info.name, nullptr)) return Status(kNerrUserExists, "user " + info.name);
    Account account;
    account.rid = state.next_rid++;
    account.name = info.name;
    account.comment = info.comment;
    account.flags = info.flags;
    account.home_dir = info.home_dir;
    account.script_path = info.script_path;
    account.password_set = UnixNow();
    account.password = password;
    for (Group& group : state.groups) {
      if (group.rid == kUsersRid) group.members.push_back(state.AccountSid(account));
    }
    state.accounts.push_back(std::move(account));
    return Error();
  });
}

Error NetUserDel(const std::string& name) {
  return UpdateAccountsState([&](AccountsState& state) {
    Account* account = FindAccount(state, name);
    if (account == nullptr) return Status(kNerrUserNotFound, "user " + name);
    const std::string sid = state.AccountSid(*account);
    for (Group& group : state.groups) std::erase(group.members, sid);
    state.accounts.erase(state.accounts.begin() + (account - state.accounts.data()));
    return Error();
  });
}

Error NetUserGetInfo1(const std::string& name, UserInfo1* info) {
  ASSIGN_OR_RETURN(const AccountsState state, ReadAccountsState());
  const Account* account = FindAccount(state, name);
  if (account == nullptr) return Status(kNerrUserNotFound, "user " + name);
  const std::uint64_t now = UnixNow();
  *info = UserInfo1{
      account->name,
      {},
      static_cast<std::uint32_t>(now > account->password_set ? now - account->password_set : 0),
      Privilege(state, *account),
      account->home_dir,
      account->comment,
      account->flags,
      account->script_path};
  return {};
}

Error NetUserGetInfo10(const std::string& name, UserInfo10* info) {
  ASSIGN_OR_RETURN(const AccountsState state, ReadAccountsState());
  const Account* account = FindAccount(state, name);
  if (account == nullptr) return Status(kNerrUserNotFound, "user " + name);
  *info = UserInfo10{account->name, account->comment, account->usr_comment, account->full_name};
  return {};
}

Error NetUserSetName(const std::string& name, const std::string& new_name) {
  if (!IsValidAccountName(new_name)) return Status(kNerrBadUsername, "user name");
  return UpdateAccount(name, [&](AccountsState& state, Account& account) {
    if (NameTaken(state, new_name, &account)) return Status(kNerrUserExists, "user " + new_name);
    account.name = new_name;
    return Error();
  });
}

Error NetUserSetFlags(const std::string& name, std::uint32_t flags) {
  return UpdateAccount(name, [&](AccountsState&, Account& account) {
    if ((flags & kUfAccountTypeMask) != 0 && !OneAccountKind(flags)) {
      return Status(kErrorInvalidParameter, "flags of " + name);
    }
    // Flags without a kind keep the account's kind.
    account.flags =
        (flags & kUfAccountTypeMask) != 0 ? flags : flags | (account.flags & kUfAccountTypeMask);
    return Error();
  });
}

Error NetUserSetFullName(const std::string& name, const std::string& full_name) {
  return UpdateAccount(name, [&](AccountsState&, Account& account) {
    account.full_name = full_name;
    return Error();
  });
}

Error NetUserSetPassword(const std::string& name, const std::string& password) {
  ASSIGN_OR_RETURN(const PasswordHash hash, HashPassword(password));
  return UpdateAccount(name, [&](AccountsState&, Account& account) {
    account.password = hash;
    account.password_set = UnixNow();
    return Error();
  });
}

Result<UserEnumPage> NetUserEnum(std::uint32_t filter, std::uint32_t* resume_handle) {
  ASSIGN_OR_RETURN(const AccountsState state, ReadAccountsState());
  // The filter bits are the account-kind flags shifted right by 8.
  const std::uint32_t kinds = filter == 0 ? kUfAccountTypeMask : filter << 8;
  std::vector<NumberedAccount> listed;
  for (const Account& account : state.accounts) {
    if ((account.flags & kinds) != 0) listed.push_back({account.rid, account.name});
  }
  return TakeUserEnumPage(listed, state.enum_page_size, resume_handle);
}

Error SetUserEnumPageSize(std::uint32_t page_size) {
  return UpdateAccountsState([&](AccountsState& state) {
    state.enum_page_size = page_size;
    return Error();
  });
}

Error NetLocalGroupAddMembers(const std::string& group, const std::string& member) {
  return ChangeMembership(group, member, true);
}

Error NetLocalGroupDelMembers(const std::string& group, const std::string& member) {
  return ChangeMembership(group, member, false);
}

Error NetLocalGroupGetMembers(const std::string& group_name, std::vector<std::string>* members) {
  ASSIGN_OR_RETURN(const AccountsState state, ReadAccountsState());
  const Group* group = FindGroup(state, group_name);
  if (group == nullptr) return Status(kNerrGroupNotFound, "group " + group_name);
  ASSIGN_OR_RETURN(const std::string computer, ComputerName());
  members->clear();
  for (const std::string& sid : group->members) {
    members->push_back(MemberName(state, sid, computer));
  }
  return {};
}

Error NetUserGetLocalGroups(const std::string& name, bool include_indirect,
                            std::vector<std::string>* groups) {
  ASSIGN_OR_RETURN(const AccountsState state, ReadAccountsState());
  const Account* account = FindAccount(state, name);
  if (account == nullptr) return Status(kNerrUserNotFound, "user " + name);
  groups->clear();
  for (const Group* group : GroupsOf(state, state.AccountSid(*account), include_indirect)) {
    groups->push_back(group->name);
  }
  return {};
}

std::string WellKnownSid(int sid_type) {
  switch (sid_type) {
    case kWinBuiltinAdministratorsSid:
      return kBuiltinSidPrefix + std::to_string(kAdministratorsRid);
    case kWinBuiltinUsersSid:
      return kBuiltinSidPrefix + std::to_string(kUsersRid);
    case kWinBuiltinGuestsSid:
      return kBuiltinSidPrefix + std::to_string(kGuestsRid);
    default:
      return {};
  }
}

Error LookupAccountSidW(const std::string& sid, char16_t* name, std::uint32_t* name_size,
                        char16_t* domain, std::uint32_t* domain_size) {
  ASSIGN_OR_RETURN(const AccountsState state, ReadAccountsState());
  std::string found_name;
  std::string found_domain;
  for (const Group& group : state.groups) {
    if (GroupSid(group) == sid) {
      found_name = group.name;
      found_domain = kBuiltinDomain;
    }
  }
  for (const Account& account : state.accounts) {
    if (state.AccountSid(account) == sid) {
      ASSIGN_OR_RETURN(found_domain, ComputerName());
      found_name = account.name;
    }
  }
  if (found_name.empty()) return Status(kErrorNoneMapped, "SID " + sid);
  return ReturnAccountName(found_name, found_domain, name, name_size, domain, domain_size);
}

Error SetLocalGroupName(int sid_type, const std::string& name) {
  const std::string sid = WellKnownSid(sid_type);
  if (!IsValidAccountName(name)) return Status(kNerrBadUsername, "group name");
  return UpdateAccountsState([&](AccountsState& state) {
    for (Group& group : state.groups) {
      if (GroupSid(group) != sid) continue;
      const Group* other = FindGroup(state, name);
      if ((other != nullptr && other != &group) || FindAccount(state, name) != nullptr) {
        return Status(kNerrUserExists, "group " + name);
      }
      group.name = name;
      return Error();
    }
    return Status(kNerrGroupNotFound, "group of SID " + sid);
  });
}

Result<std::string> CheckAccountPassword(const std::string& name, const std::string& password) {
  ASSIGN_OR_RETURN(const AccountsState state, ReadAccountsState());
  const Account* account = FindAccount(state, name);
  if (account == nullptr || !PasswordMatches(*account, password)) {
    return Status(kErrorLogonFailure, "LogonUser");
  }
  if ((account->flags & kUfAccountDisable) != 0) return Status(kErrorAccountDisabled, "LogonUser");
  return state.AccountSid(*account);
}

Result<std::string> LookupAccountSid(const std::string& name) {
  if (EqualsIgnoringCase(name, kSystemAccount) ||
      EqualsIgnoringCase(name, "NT AUTHORITY\\SYSTEM")) {
    return std::string(kSystemSid);
  }
  ASSIGN_OR_RETURN(const AccountsState state, ReadAccountsState());
  Result<std::string> sid = MemberSid(state, name);
  if (!sid.ok() || sid->starts_with(kServiceDomain)) {
    if (sid.ok() || sid.error().SystemCode() == kErrorNoSuchMember) {
      return Status(kErrorNoneMapped, "LookupAccountName " + name);
    }
    return sid.error();
  }
  return sid;
}

}  // namespace corvqxia::platform::emulated
