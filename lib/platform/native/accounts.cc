// The account calls of accounts.h on the Linux computer itself: Windows' calls and status codes
// over the computer's own accounts, read through the name services and changed through
// shadow-utils. What differs from Windows is listed in native/accounts.h.

#include "lib/platform/native/accounts.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <ctime>
#include <optional>

#include "lib/platform/account_results.h"
#include "lib/platform/machine.h"
#include "lib/platform/machine_kind.h"
#include "lib/platform/native/account_lookup.h"
#include "lib/platform/native/account_tools.h"
#include "lib/platform/native/login_defs.h"
#include "lib/platform/native/processes.h"
#include "lib/platform/process.h"
#include "lib/utils/utf16.h"

namespace corvqxia::platform::native {
namespace {

constexpr char kUsersGroup[] = "users";
// The Windows names of the two built-in groups, which stand for them too.
constexpr char kWindowsAdministrators[] = "Administrators";
constexpr char kWindowsUsers[] = "Users";
constexpr char kBuiltinDomain[] = "BUILTIN";
constexpr char kSystemAccountName[] = "NT AUTHORITY\\SYSTEM";
constexpr char kAdministratorsSid[] = "S-1-5-32-544";
constexpr char kUsersSid[] = "S-1-5-32-545";
// The SIDs of Unix uids.
constexpr char kUnixUserSidPrefix[] = "S-1-22-1-";
// USER_INFO_1 field indexes that NetUserAdd reports for a refused field.
constexpr std::uint32_t kPrivParmNum = 5;
constexpr std::uint32_t kFlagsParmNum = 8;
// shadow-utils' "the password never expires" (PASS_MAX_DAYS), which any longer limit means too.
constexpr long kForeverDays = 99999;
constexpr long kSecondsPerDay = 24 * 60 * 60;
// A change that finds the account in use is made this many times at most, the account's processes
// ended before each new try with this long to end before they are killed.
constexpr int kInUseTries = 3;
constexpr Duration kInUseGrace = std::chrono::seconds(2);
// How many uids from DirectoryUid's on NetUserAdd tries before it gives up.
constexpr uid_t kUidProbes = 1000;

// SetUserEnumPageSize's limit; 0: none.
std::atomic<std::uint32_t> enum_page_size{0};

Error Status(int code, const std::string& context) { return WindowsError(context, code); }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string AdminGroup() {
  std::string group = SelectedMachine().admin_group;
  return group.empty() ? DefaultAdminGroup() : group;
}

// The Linux group that the local group `name` stands for: the administrators' or the users', by
// its Linux or its Windows name in any case; nothing for any other name.
std::optional<std::string> BuiltinGroup(std::string_view name) {
  std::string admin = AdminGroup();
  if (EqualsIgnoringAsciiCase(name, admin) ||
      EqualsIgnoringAsciiCase(name, kWindowsAdministrators)) {
    return admin;
  }
  if (EqualsIgnoringAsciiCase(name, kUsersGroup) || EqualsIgnoringAsciiCase(name, kWindowsUsers)) {
    return std::string(kUsersGroup);
  }
  return std::nullopt;
}

// The built-in group `name` stands for as the computer has it; kNerrGroupNotFound for any other
// name and for a group the computer lacks.
Result<GroupRecord> FindBuiltinGroup(const std::string& name) {
  const std::optional<std::string> linux_name = BuiltinGroup(name);
  if (!linux_name) return Status(kNerrGroupNotFound, "group " + name);
  ASSIGN_OR_RETURN(std::optional<GroupRecord> group, FindGroup(*linux_name));
  if (!group) return Status(kNerrGroupNotFound, "group " + *linux_name);
  return std::move(*group);
}

Result<std::string> ComputerName() {
  ASSIGN_OR_RETURN(const std::u16string name, GetComputerNameEx(ComputerNameFormat::kNetBios));
  return Utf16ToUtf8(name);
}

// The account name that `member` ("DOMAIN\name", ".\name", "BUILTIN\name" or "name") stands for
// on this computer; nothing for a name of another domain.
Result<std::optional<std::string>> LocalName(const std::string& member) {
  const std::size_t slash = member.find('\\');
  if (slash == std::string::npos) return std::optional<std::string>(LocalAccountName(member));
  const std::string_view domain = std::string_view(member).substr(0, slash);
  std::optional<std::string> name = LocalAccountName(member.substr(slash + 1));
  if (domain.empty() || domain == "." || EqualsIgnoringAsciiCase(domain, kBuiltinDomain)) {
    return name;
  }
  ASSIGN_OR_RETURN(const std::string computer, ComputerName());
  if (EqualsIgnoringAsciiCase(domain, computer)) return name;
  return std::optional<std::string>();
}

std::string UserSid(uid_t uid) { return kUnixUserSidPrefix + std::to_string(uid); }

bool IsAgentsUid(uid_t uid, const LoginDefs& defs) {
  if (uid == 0) return false;
  return (uid >= defs.uid_min && uid <= defs.uid_max) ||
         (uid >= kDirectoryUidFirst && uid <= kDirectoryUidLast);
}

Result<bool> IsAgentsUid(uid_t uid) {
  ASSIGN_OR_RETURN(const LoginDefs defs, ReadLoginDefs());
  return IsAgentsUid(uid, defs);
}

Result<UserRecord> ExistingAccount(const std::string& name) {
  ASSIGN_OR_RETURN(std::optional<UserRecord> user, FindUser(name));
  if (!user) return Status(kNerrUserNotFound, "user " + name);
  return std::move(*user);
}

// The account `name` when the agent may change it: kNerrUserNotFound when there is none,
// kErrorAccessDenied for root and every account outside the agent's ranges.
Result<UserRecord> ChangeableAccount(const std::string& name) {
  ASSIGN_OR_RETURN(UserRecord user, ExistingAccount(name));
  ASSIGN_OR_RETURN(const bool agents, IsAgentsUid(user.uid));
  if (!agents) return Status(kErrorAccessDenied, "user " + name + " (a system account)");
  return user;
}

// Whether an account or a group bears `name`.
Result<bool> NameTaken(const std::string& name) {
  ASSIGN_OR_RETURN(const std::optional<UserRecord> user, FindUser(name));
  if (user) return true;
  ASSIGN_OR_RETURN(const std::optional<GroupRecord> group, FindGroup(name));
  return group.has_value();
}

long Today() { return static_cast<long>(std::time(nullptr) / kSecondsPerDay); }

// As shadow-utils judges it: expired from the day of the expiry on; 0 and -1 are none.
bool Expired(const std::optional<ShadowRecord>& shadow) {
  return shadow && shadow->expire > 0 && Today() >= shadow->expire;
}

std::uint32_t FlagsOf(const std::optional<ShadowRecord>& shadow) {
  std::uint32_t flags = kUfScript | kUfNormalAccount;
  if (!shadow || shadow->max_days < 0 || shadow->max_days >= kForeverDays) {
    flags |= kUfDontExpirePasswd;
  }
  if (Expired(shadow)) flags |= kUfAccountDisable;
  return flags;
}

std::string FirstGecosField(const std::string& gecos) { return gecos.substr(0, gecos.find(',')); }

// What a GECOS field may hold: no field or entry separator, no control character.
bool IsGecosField(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    return c == ':' || c == ',' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
}

Result<bool> InGroup(const UserRecord& user, const std::string& group_name) {
  ASSIGN_OR_RETURN(const std::optional<GroupRecord> group, FindGroup(group_name));
  if (!group) return false;
  ASSIGN_OR_RETURN(const std::vector<gid_t> ids, GroupIdsOf(user.name, user.gid));
  return std::find(ids.begin(), ids.end(), group->gid) != ids.end();
}

// Runs `program` on the account of `uid`; when the account is in use, ends its processes and tries
// again, kInUseTries times in all.
Result<ToolRun> RunEndingProcesses(const std::string& program,
                                   const std::vector<std::string>& arguments, uid_t uid) {
  for (int attempt = 1;; ++attempt) {
    ASSIGN_OR_RETURN(ToolRun run, RunAccountTool(program, arguments));
    if (run.exit_code != kToolInUse || attempt == kInUseTries) return run;
    const Result<std::size_t> ended = EndProcesses(
        [uid](const ProcessRecord& process) {
          return process.real_uid == uid || process.effective_uid == uid;
        },
        kInUseGrace);
    if (!ended.ok()) return Error::New(ended.error().Message());
  }
}

// usermod -l: the account `name` becomes `new_name`.
Error RenameAccount(const std::string& name, const std::string& new_name, uid_t uid) {
  ASSIGN_OR_RETURN(const ToolRun run,
                   RunEndingProcesses(kUsermod, {"-l", new_name, "--", name}, uid));
  return ToolOutcome(kUsermod, run,
                     {{kToolNameTaken, kNerrUserExists},
                      {kToolBadArgument, kNerrBadUsername},
                      {kToolNotFound, kNerrUserNotFound},
                      {kToolInUse, kErrorBusy}},
                     "user " + name);
}

Error RenameGroup(const std::string& name, const std::string& new_name) {
  ASSIGN_OR_RETURN(const ToolRun run, RunAccountTool(kGroupmod, {"-n", new_name, "--", name}));
  return ToolOutcome(kGroupmod, run,
                     {{kToolNameTaken, kNerrUserExists}, {kToolBadArgument, kNerrBadUsername}},
                     "group " + name);
}

// usermod with `options` on the account `name`, which exists.
Error ModifyAccount(const std::string& name, std::vector<std::string> options) {
  options.insert(options.end(), {"--", name});
  ASSIGN_OR_RETURN(const ToolRun run, RunAccountTool(kUsermod, options));
  return ToolOutcome(
      kUsermod, run,
      {{kToolNotFound, kNerrUserNotFound}, {kToolBadArgument, kErrorInvalidParameter}},
      "user " + name);
}

// chpasswd of `password` for the account `name`, which exists; the password only ever travels
// through the program's standard input.
Error SetPassword(const std::string& name, const std::string& password) {
  // chpasswd reads "name:password" lines.
  if (password.empty() ||
      password.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos ||
      name.size() + password.size() + 2 > kMaxChildInput) {
    return Status(kErrorInvalidParameter, "password of " + name);
  }
  std::string line = name + ":" + password + "\n";
  Result<ToolRun> run = RunAccountTool(kChpasswd, {}, line);
  OPENSSL_cleanse(line.data(), line.size());
  if (!run.ok()) return run.error();
  return ToolOutcome(kChpasswd, *run, {}, "password of " + name);
}

// The first uid from DirectoryUid(`name`) on that no account and no group holds.
Result<uid_t> FreeDirectoryUid(const std::string& name) {
  constexpr std::uint64_t kRangeSize = std::uint64_t{kDirectoryUidLast} - kDirectoryUidFirst + 1;
  const std::uint64_t start = DirectoryUid(name) - kDirectoryUidFirst;
  for (uid_t probe = 0; probe < kUidProbes; ++probe) {
    const auto uid = static_cast<uid_t>(kDirectoryUidFirst + (start + probe) % kRangeSize);
    ASSIGN_OR_RETURN(const std::optional<UserRecord> holder, FindUserById(uid));
    if (holder) continue;
    ASSIGN_OR_RETURN(const bool group_taken, GroupIdTaken(uid));
    if (!group_taken) return uid;
  }
  return Error::New(fmt::format("user {}: no free uid among the {} after {}", name, kUidProbes,
                                DirectoryUid(name)));
}

Error ChangeMembership(const std::string& group_name, const std::string& member, bool add) {
  ASSIGN_OR_RETURN(const GroupRecord group, FindBuiltinGroup(group_name));
  const Error none = Status(kErrorNoSuchMember, "member " + member);
  ASSIGN_OR_RETURN(const std::optional<std::string> name, LocalName(member));
  if (!name) return none;
  ASSIGN_OR_RETURN(const std::optional<UserRecord> user, FindUser(*name));
  if (!user) return none;
  RETURN_IF_ERROR(ChangeableAccount(*name).error());
  const bool listed =
      std::find(group.members.begin(), group.members.end(), *name) != group.members.end();
  if (add && listed) return Status(kErrorMemberInAlias, member);
  if (!add && !listed) return Status(kErrorMemberNotInAlias, member);
  ASSIGN_OR_RETURN(const ToolRun run,
                   RunAccountTool(kGpasswd, {add ? "-a" : "-d", *name, "--", group.name}));
  return ToolOutcome(kGpasswd, run,
                     {{kToolBadArgument, add ? kErrorNoSuchMember : kErrorMemberNotInAlias}},
                     "member " + member);
}

}  // namespace

uid_t DirectoryUid(std::string_view name) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  constexpr std::uint64_t kRangeSize = std::uint64_t{kDirectoryUidLast} - kDirectoryUidFirst + 1;
  return static_cast<uid_t>(kDirectoryUidFirst + hash % kRangeSize);
}

std::string LocalAccountName(std::string_view name) {
  std::string local(name);
  for (char& c : local) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return local;
}

bool IsLinuxAccountName(std::string_view name) {
  const auto first_character = [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; };
  const auto later_character = [&](char c) {
    return first_character(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
  };
  return !name.empty() && name.size() <= kMaxAccountNameLength && first_character(name.front()) &&
         std::all_of(name.begin() + 1, name.end(), later_character);
}

Error NetUserAdd(const UserInfo1& given, std::uint32_t* parm_err) {
  UserInfo1 info = given;
  info.name = LocalAccountName(given.name);
  if (parm_err != nullptr) *parm_err = 0;
  if (!IsLinuxAccountName(info.name)) return Status(kNerrBadUsername, "user name");
  if (info.priv != kUserPrivUser || (info.flags & kUfAccountTypeMask) != kUfNormalAccount) {
    if (parm_err != nullptr) *parm_err = info.priv != kUserPrivUser ? kPrivParmNum : kFlagsParmNum;
    return Status(kErrorInvalidParameter, "user " + info.name);
  }
  ASSIGN_OR_RETURN(const bool taken, NameTaken(info.name));
  if (taken) return Status(kNerrUserExists, "user " + info.name);
  ASSIGN_OR_RETURN(const uid_t uid, FreeDirectoryUid(info.name));
  const std::string id = std::to_string(uid);
  // The ranges given for this one call make useradd take this uid without a warning, and give the
  // account's own group the same id.
  std::vector<std::string> arguments{"-u",        id,
                                     "-K",        "UID_MIN=" + id,
                                     "-K",        "UID_MAX=" + id,
                                     "-K",        "GID_MIN=" + id,
                                     "-K",        "GID_MAX=" + id,
                                     "-U",        "-G",
                                     kUsersGroup, "-m",
                                     "-l",        "-p",
                                     "*"};
  if ((info.flags & kUfAccountDisable) != 0) arguments.insert(arguments.end(), {"-e", "1"});
  arguments.insert(arguments.end(), {"--", info.name});
  ASSIGN_OR_RETURN(const ToolRun run, RunAccountTool(kUseradd, arguments));
  RETURN_IF_ERROR(ToolOutcome(kUseradd, run,
                              {{kToolNameTaken, kNerrUserExists},
                               {kToolBadArgument, kNerrBadUsername},
                               {kToolNotFound, kNerrGroupNotFound}},
                              "user " + info.name));
  if (info.password.empty()) return {};
  const Error password = SetPassword(info.name, info.password);
  // An account whose password could not be set goes again rather than stay half made.
  if (!password.ok()) (void)RunAccountTool(kUserdel, {"--", info.name});
  return password;
}

Error NetUserDel(const std::string& given) {
  const std::string name = LocalAccountName(given);
  ASSIGN_OR_RETURN(const UserRecord user, ChangeableAccount(name));
  ASSIGN_OR_RETURN(const ToolRun run, RunEndingProcesses(kUserdel, {"--", name}, user.uid));
  return ToolOutcome(kUserdel, run, {{kToolNotFound, kNerrUserNotFound}, {kToolInUse, kErrorBusy}},
                     "user " + name);
}

Error NetUserGetInfo1(const std::string& given, UserInfo1* info) {
  const std::string name = LocalAccountName(given);
  ASSIGN_OR_RETURN(const UserRecord user, ExistingAccount(name));
  ASSIGN_OR_RETURN(const std::optional<ShadowRecord> shadow, FindShadow(name));
  ASSIGN_OR_RETURN(const bool admin, InGroup(user, AdminGroup()));
  const long now = static_cast<long>(std::time(nullptr));
  const long set = shadow && shadow->last_change > 0 ? shadow->last_change * kSecondsPerDay : now;
  *info = UserInfo1{user.name,
                    {},
                    static_cast<std::uint32_t>(std::max(now - set, 0L)),
                    admin ? kUserPrivAdmin : kUserPrivUser,
                    user.home,
                    {},
                    FlagsOf(shadow),
                    {}};
  return {};
}

Error NetUserGetInfo10(const std::string& given, UserInfo10* info) {
  const std::string name = LocalAccountName(given);
  ASSIGN_OR_RETURN(const UserRecord user, ExistingAccount(name));
  *info = UserInfo10{user.name, {}, {}, FirstGecosField(user.gecos)};
  return {};
}

Error NetUserSetName(const std::string& given, const std::string& given_new_name) {
  const std::string name = LocalAccountName(given);
  const std::string new_name = LocalAccountName(given_new_name);
  if (!IsLinuxAccountName(new_name)) return Status(kNerrBadUsername, "user name");
  ASSIGN_OR_RETURN(const UserRecord user, ChangeableAccount(name));
  if (new_name == name) return {};
  ASSIGN_OR_RETURN(const bool taken, NameTaken(new_name));
  if (taken) return Status(kNerrUserExists, "user " + new_name);
  ASSIGN_OR_RETURN(const std::optional<GroupRecord> own_group, FindGroup(name));
  RETURN_IF_ERROR(RenameAccount(name, new_name, user.uid));
  if (!own_group || own_group->gid != user.gid) return {};
  const Error group = RenameGroup(name, new_name);
  if (group.ok()) return {};
  // Rather than an account and its group of different names, the old name for both.
  if (const Error back = RenameAccount(new_name, name, user.uid); !back.ok()) {
    return Error::New(
        fmt::format("{}; and renaming the account back: {}", group.Message(), back.Message()));
  }
  return group;
}

Error NetUserSetFlags(const std::string& given, std::uint32_t flags) {
  const std::string name = LocalAccountName(given);
  const std::uint32_t kind = flags & kUfAccountTypeMask;
  if (kind != 0 && kind != kUfNormalAccount) {
    return Status(kErrorInvalidParameter, "flags of " + name);
  }
  RETURN_IF_ERROR(ChangeableAccount(name).error());
  ASSIGN_OR_RETURN(const std::optional<ShadowRecord> shadow, FindShadow(name));
  const bool disable = (flags & kUfAccountDisable) != 0;
  if (Expired(shadow) == disable) return {};
  return ModifyAccount(name, {"-e", disable ? "1" : ""});
}

Error NetUserSetFullName(const std::string& given, const std::string& full_name) {
  const std::string name = LocalAccountName(given);
  if (!IsGecosField(full_name)) return Status(kErrorInvalidParameter, "full name of " + name);
  ASSIGN_OR_RETURN(const UserRecord user, ChangeableAccount(name));
  const std::size_t comma = user.gecos.find(',');
  const std::string gecos =
      full_name + (comma == std::string::npos ? std::string() : user.gecos.substr(comma));
  if (gecos == user.gecos) return {};
  return ModifyAccount(name, {"-c", gecos});
}

Error NetUserSetPassword(const std::string& given, const std::string& password) {
  const std::string name = LocalAccountName(given);
  RETURN_IF_ERROR(ChangeableAccount(name).error());
  return SetPassword(name, password);
}

Result<UserEnumPage> NetUserEnum(std::uint32_t filter, std::uint32_t* resume_handle) {
  ASSIGN_OR_RETURN(const LoginDefs defs, ReadLoginDefs());
  ASSIGN_OR_RETURN(const std::vector<UserRecord> users, ReadPasswd());
  std::vector<NumberedAccount> listed;
  // Every account of the computer is a normal one.
  if (filter == 0 || (filter & kFilterNormalAccount) != 0) {
    for (const UserRecord& user : users) {
      if (IsAgentsUid(user.uid, defs)) listed.push_back({user.uid, user.name});
    }
  }
  std::stable_sort(
      listed.begin(), listed.end(),
      [](const NumberedAccount& a, const NumberedAccount& b) { return a.number < b.number; });
  return TakeUserEnumPage(listed, enum_page_size.load(std::memory_order_relaxed), resume_handle);
}

Error SetUserEnumPageSize(std::uint32_t page_size) {
  enum_page_size.store(page_size, std::memory_order_relaxed);
  return {};
}

Error NetLocalGroupAddMembers(const std::string& group, const std::string& member) {
  return ChangeMembership(group, member, true);
}

Error NetLocalGroupDelMembers(const std::string& group, const std::string& member) {
  return ChangeMembership(group, member, false);
}

Error NetLocalGroupGetMembers(const std::string& group_name, std::vector<std::string>* members) {
  ASSIGN_OR_RETURN(const GroupRecord group, FindBuiltinGroup(group_name));
  ASSIGN_OR_RETURN(const std::string computer, ComputerName());
  members->clear();
  for (const std::string& member : group.members) members->push_back(computer + "\\" + member);
  return {};
}

Error NetUserGetLocalGroups(const std::string& given, bool /*include_indirect: no nesting*/,
                            std::vector<std::string>* groups) {
  const std::string name = LocalAccountName(given);
  ASSIGN_OR_RETURN(const UserRecord user, ExistingAccount(name));
  groups->clear();
  for (const std::string& group : {AdminGroup(), std::string(kUsersGroup)}) {
    ASSIGN_OR_RETURN(const bool member, InGroup(user, group));
    if (member) groups->push_back(group);
  }
  return {};
}

std::string WellKnownSid(int sid_type) {
  switch (sid_type) {
    case kWinBuiltinAdministratorsSid:
      return kAdministratorsSid;
    case kWinBuiltinUsersSid:
      return kUsersSid;
    default:
      return {};
  }
}

Error LookupAccountSidW(const std::string& sid, char16_t* name, std::uint32_t* name_size,
                        char16_t* domain, std::uint32_t* domain_size) {
  const Error none = Status(kErrorNoneMapped, "SID " + sid);
  if (sid == kAdministratorsSid || sid == kUsersSid) {
    ASSIGN_OR_RETURN(const std::optional<GroupRecord> group,
                     FindGroup(sid == kAdministratorsSid ? AdminGroup() : kUsersGroup));
    if (!group) return none;
    return ReturnAccountName(group->name, kBuiltinDomain, name, name_size, domain, domain_size);
  }
  uid_t uid = 0;
  const std::string_view digits = std::string_view(sid).substr(
      sid.starts_with(kUnixUserSidPrefix) ? std::string_view(kUnixUserSidPrefix).size()
                                          : sid.size());
  const auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), uid);
  if (digits.empty() || status != std::errc() || end != digits.data() + digits.size()) return none;
  ASSIGN_OR_RETURN(const std::optional<UserRecord> user, FindUserById(uid));
  if (!user) return none;
  ASSIGN_OR_RETURN(const std::string computer, ComputerName());
  return ReturnAccountName(user->name, computer, name, name_size, domain, domain_size);
}

Error SetLocalGroupName(int, const std::string& name) {
  return Status(kErrorNotSupported, "rename group " + name);
}

Result<std::string> CheckAccountPassword(const std::string& given, const std::string& password) {
  const std::string name = LocalAccountName(given);
  const Error failure = Status(kErrorLogonFailure, "LogonUser");
  ASSIGN_OR_RETURN(const std::optional<UserRecord> user, FindUser(name));
  if (!user) return failure;
  ASSIGN_OR_RETURN(const bool agents, IsAgentsUid(user->uid));
  if (!agents) return failure;
  ASSIGN_OR_RETURN(const bool matches, ShadowPasswordMatches(name, password));
  if (!matches) return failure;
  ASSIGN_OR_RETURN(const std::optional<ShadowRecord> shadow, FindShadow(name));
  if (Expired(shadow)) return Status(kErrorAccountDisabled, "LogonUser");
  return UserSid(user->uid);
}

Result<std::string> LookupAccountSid(const std::string& name) {
  if (EqualsIgnoringAsciiCase(name, kSystemAccount) ||
      EqualsIgnoringAsciiCase(name, kSystemAccountName)) {
    return std::string(kSystemSid);
  }
  const Error none = Status(kErrorNoneMapped, "LookupAccountName " + name);
  ASSIGN_OR_RETURN(const std::optional<std::string> local, LocalName(name));
  if (!local) return none;
  if (const std::optional<std::string> group = BuiltinGroup(*local)) {
    ASSIGN_OR_RETURN(const std::optional<GroupRecord> found, FindGroup(*group));
    if (!found) return none;
    return std::string(*group == kUsersGroup ? kUsersSid : kAdministratorsSid);
  }
  ASSIGN_OR_RETURN(const std::optional<UserRecord> user, FindUser(*local));
  if (!user) return none;
  return UserSid(user->uid);
}

}  // namespace corvqxia::platform::native
