#pragma once

// The local account database of the machine: accounts, the built-in local groups and their members,
// and password logon checks, shaped after Windows' network-management functions. A failing
// operation returns an Error whose SystemCode() is Windows' status code (NET_API_STATUS or system
// error code), so that callers test for the same codes as on Windows; an error without a code is a
// state file that cannot be read or is not what it should be (its message names the file), or on
// the native machine a program of shadow-utils that failed for a reason Windows has no code for
// (its message names the program, its exit code and what it wrote). Names are UTF-8; Windows
// compares account and group names without regard to case, and so does the emulated machine; the
// native machine compares them exactly, as Linux does (lib/platform/native/accounts.h lists how
// it differs).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/windows_error.h"
#include "lib/utils/error.h"

namespace corvqxia::platform {

// Account flags (USER_INFO_1 usri1_flags).
inline constexpr std::uint32_t kUfScript = 0x1;
inline constexpr std::uint32_t kUfAccountDisable = 0x2;
inline constexpr std::uint32_t kUfPasswdCantChange = 0x40;
inline constexpr std::uint32_t kUfNormalAccount = 0x200;
inline constexpr std::uint32_t kUfInterdomainTrustAccount = 0x800;
inline constexpr std::uint32_t kUfWorkstationTrustAccount = 0x1000;
inline constexpr std::uint32_t kUfServerTrustAccount = 0x2000;
inline constexpr std::uint32_t kUfDontExpirePasswd = 0x10000;
// The bits that give an account's kind; exactly one of them is set.
inline constexpr std::uint32_t kUfAccountTypeMask = kUfNormalAccount | kUfInterdomainTrustAccount |
                                                    kUfWorkstationTrustAccount |
                                                    kUfServerTrustAccount;

// Privilege levels (usri1_priv).
inline constexpr std::uint32_t kUserPrivGuest = 0;
inline constexpr std::uint32_t kUserPrivUser = 1;
inline constexpr std::uint32_t kUserPrivAdmin = 2;

// NetUserEnum filters.
inline constexpr std::uint32_t kFilterInterdomainTrustAccount = 0x8;
inline constexpr std::uint32_t kFilterNormalAccount = 0x2;
inline constexpr std::uint32_t kFilterWorkstationTrustAccount = 0x10;
inline constexpr std::uint32_t kFilterServerTrustAccount = 0x20;

// Well-known SID types of the built-in groups (WELL_KNOWN_SID_TYPE).
inline constexpr int kWinBuiltinAdministratorsSid = 26;
inline constexpr int kWinBuiltinUsersSid = 27;
inline constexpr int kWinBuiltinGuestsSid = 28;

// The longest account name, in characters.
inline constexpr std::size_t kMaxAccountNameLength = 20;

// Whether the machine accepts `name` for an account. Windows' rule on the emulated machine: not
// empty, at most kMaxAccountNameLength characters, no control characters (the zero character
// among them), none of " / \ [ ] : ; | = , + * ? < > @, and not only dots and blanks. On the native
// machine, native::IsLinuxAccountName of the name in lower case.
bool IsValidAccountName(std::string_view name);

// USER_INFO_1. `password` is only read by NetUserAdd; reads leave it empty.
struct UserInfo1 {
  std::string name;
  std::string password;
  std::uint32_t password_age = 0;  // seconds since the password was set
  std::uint32_t priv = kUserPrivUser;
  std::string home_dir;
  std::string comment;
  std::uint32_t flags = kUfScript | kUfNormalAccount;
  std::string script_path;
};

// USER_INFO_10.
struct UserInfo10 {
  std::string name;
  std::string comment;
  std::string usr_comment;
  std::string full_name;
};

// NetUserAdd at level 1. `priv` must be kUserPrivUser (kErrorInvalidParameter, `*parm_err` 5)
// and the flags must name exactly one kind of account (kErrorInvalidParameter, `*parm_err` 8).
// kNerrUserExists when an account or a group bears the name; kNerrBadUsername for an empty or
// over-long name or one with characters Windows refuses (a zero character among them). The account
// gets the next relative identifier and, like every new account on Windows, joins the users group.
// The privilege that reads return follows the groups: kUserPrivAdmin for a member of the
// administrators group, kUserPrivGuest for a member of the guests group only, else kUserPrivUser.
Error NetUserAdd(const UserInfo1& info, std::uint32_t* parm_err);

// NetUserDel: deletes the account and its group memberships.
Error NetUserDel(const std::string& name);

// NetUserGetInfo at levels 1 and 10.
Error NetUserGetInfo1(const std::string& name, UserInfo1* info);
Error NetUserGetInfo10(const std::string& name, UserInfo10* info);

// NetUserSetInfo at level 0 (rename; kNerrUserExists when another account or a group bears the
// name), level 1008 (flags; the kind bits must stay one kind) and level 1011 (full name); and at
// level 1003 (password).
Error NetUserSetName(const std::string& name, const std::string& new_name);
Error NetUserSetFlags(const std::string& name, std::uint32_t flags);
Error NetUserSetFullName(const std::string& name, const std::string& full_name);
Error NetUserSetPassword(const std::string& name, const std::string& password);

// NetUserEnum at level 0 with MAX_PREFERRED_LENGTH: the names of the accounts of the kinds in
// `filter` (0: all kinds), in enumeration order (by relative identifier), from `*resume_handle`
// (0: the start). One call returns at most the machine's enumeration page size (see
// SetUserEnumPageSize), standing in for the buffer limit. `*total_entries` is the number of
// entries from the resume position on. When entries remain the status is kErrorMoreData and
// `*resume_handle` is where the next call goes on; otherwise it is 0 and the status is 0.
struct UserEnumPage {
  int status = 0;  // 0 or kErrorMoreData
  std::vector<std::string> names;
  std::uint32_t total_entries = 0;
};
Result<UserEnumPage> NetUserEnum(std::uint32_t filter, std::uint32_t* resume_handle);

// Limits NetUserEnum to `page_size` entries a call (0: no limit), for this machine.
Error SetUserEnumPageSize(std::uint32_t page_size);

// NetLocalGroupAddMembers / NetLocalGroupDelMembers at level 3 with one entry, `member` written as
// "DOMAIN\name". The domain is the computer's NetBIOS name (or "." or "BUILTIN" style local
// names: the computer's own accounts) for a local account, "NT Service" for a service's virtual
// account. kNerrGroupNotFound for an unknown group, kErrorNoSuchMember for an unknown account,
// kErrorMemberInAlias when adding a member, kErrorMemberNotInAlias when removing a non-member.
Error NetLocalGroupAddMembers(const std::string& group, const std::string& member);
Error NetLocalGroupDelMembers(const std::string& group, const std::string& member);

// NetLocalGroupGetMembers at level 3: the members as "DOMAIN\name", in the order they joined.
Error NetLocalGroupGetMembers(const std::string& group, std::vector<std::string>* members);

// NetUserGetLocalGroups at level 0: the names of the local groups the account belongs to, in group
// order. With `include_indirect` (LG_INCLUDE_INDIRECT) also the groups it belongs to through
// another group that is a member.
Error NetUserGetLocalGroups(const std::string& name, bool include_indirect,
                            std::vector<std::string>* groups);

// The SID text ("S-1-5-32-544") of a well-known SID type; empty for types this machine lacks.
std::string WellKnownSid(int sid_type);

// LookupAccountSid on the local machine for the SID in text form: the account or group name and
// its domain ("BUILTIN" for the built-in groups, the computer's NetBIOS name for accounts). The
// buffer sizes are in characters including the terminating zero, as on Windows: when a buffer is
// missing or too small, the sizes needed are stored and the status is kErrorInsufficientBuffer.
// kErrorNoneMapped for a SID that names nothing.
Error LookupAccountSidW(const std::string& sid, char16_t* name, std::uint32_t* name_size,
                        char16_t* domain, std::uint32_t* domain_size);

// Renames a local group (its name as the machine's language gives it), e.g. "Administratoren".
Error SetLocalGroupName(int sid_type, const std::string& name);

// A logon with a password: the account's SID. An Error with SystemCode() kErrorLogonFailure for an
// unknown account or a wrong password, kErrorAccountDisabled for a disabled account.
Result<std::string> CheckAccountPassword(const std::string& name, const std::string& password);

// The well-known account the service runs as.
inline constexpr char kSystemSid[] = "S-1-5-18";
inline constexpr char kSystemAccount[] = "SYSTEM";

// The SID of the account or group `name` ("name", "DOMAIN\name" or ".\name"), or of SYSTEM
// ("SYSTEM" or "NT AUTHORITY\SYSTEM"); an Error with SystemCode() kErrorNoneMapped when no
// account bears the name.
Result<std::string> LookupAccountSid(const std::string& name);

}  // namespace corvqxia::platform
