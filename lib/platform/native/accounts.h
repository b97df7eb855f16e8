#pragma once

// The account calls of accounts.h on the Linux computer the agent runs on. The functions of
// accounts.h call these while the native machine is selected; see there for what each does, and
// here for how the native machine differs:
//
// - Reads go through the name services (getpwnam_r, getspnam_r, getgrouplist); NetUserEnum lists
//   /etc/passwd itself. Writes go through shadow-utils (account_tools.h), whose exit codes become
//   the Windows statuses: name taken kNerrUserExists, no such account kNerrUserNotFound, a name
//   Linux refuses kNerrBadUsername, in use kErrorBusy; any other failure is an error without a
//   status that names the program and what it wrote.
// - A name names the account of its lower-case form (LocalAccountName): Windows and the directory
//   compare names without regard to case, Linux accounts are lower case. That form must be
//   IsLinuxAccountName's, else kNerrBadUsername and nothing is written. Reads give the account's
//   own, lower-case name.
// - Only the agent's accounts are changed: those whose uid lies in UID_MIN..UID_MAX of
//   /etc/login.defs (people's accounts) or in the directory range below, never root. Any other
//   account (root, the system's own) can be read, but a change is refused with kErrorAccessDenied
//   before anything runs, a password check fails as for an unknown account, and NetUserEnum leaves
//   it out.
// - The two local groups are the built-in ones: "Administrators" is the configured Linux group
//   (SelectedMachine().admin_group), "Users" is `users`. Their well-known SIDs name them, by their
//   Linux names; the Windows names are understood too. There are no guests, no other local group,
//   no services' virtual accounts ("NT SERVICE\name": kErrorNoSuchMember) and nothing nested.
// - An account's SID is S-1-22-1-<uid>, the form that names a Unix uid.
// - New accounts (NetUserAdd) get the uid DirectoryUid gives, a group of their own with the same
//   id, membership of `users`, a home folder, and "*" for a password (none can match) unless one
//   is given. The comment, home folder and script of USER_INFO_1 are not kept.
// - Disabled is an account expiry in the past (`usermod -e 1`), enabled none (`usermod -e ''`);
//   the other flags are not kept and reads report them from the account (kUfDontExpirePasswd for a
//   password that never expires). Never a lock (`usermod -L`): a locked account still signs in
//   with an SSH key.
// - The full name is the first field of the GECOS; the other fields stay. A full name with ':',
//   ',' or a control character is kErrorInvalidParameter.
// - Renaming renames the account and its own group; the home folder stays where it is. Deleting
//   keeps the home folder, as Windows keeps a profile. When shadow-utils finds the account in use,
//   the account's processes are ended and the change is tried again, a few times at most.
// - SetLocalGroupName: kErrorNotSupported. SetUserEnumPageSize holds for this process.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/accounts.h"
#include "lib/utils/error.h"

namespace corvqxia::platform::native {

// The uids of the accounts the agent creates: the block 0x70000000..0x7FFDFFFF. It lies above
// every range a Linux computer hands out itself (people's accounts UID_MIN..UID_MAX, systemd's
// dynamic and container ranges up to 0x6FFFFFFF, the subordinate ids of user namespaces from
// 100000 on) and below both systemd's foreign range and 2^31, where programs that keep a uid in a
// signed int go wrong.
inline constexpr uid_t kDirectoryUidFirst = 0x70000000;
inline constexpr uid_t kDirectoryUidLast = 0x7FFDFFFF;

// The uid a new account named `name` starts from: the 64-bit FNV-1a hash of the name, reduced
// into the directory range. The same name gets the same uid on every computer, so that files kept
// beside the computer (shared folders, backups, a kept home folder) stay the person's. NetUserAdd
// takes the next free uid from there when another account or group holds it.
uid_t DirectoryUid(std::string_view name);

// Whether Linux tools accept `name` for an account as the agent makes them: [a-z_][a-z0-9_.-]*,
// at most kMaxAccountNameLength characters (which also rules out a leading '-', upper case and
// names of only digits).
bool IsLinuxAccountName(std::string_view name);

// The account that `name` names: `name` with its ASCII capitals in lower case.
std::string LocalAccountName(std::string_view name);

Error NetUserAdd(const UserInfo1& info, std::uint32_t* parm_err);
Error NetUserDel(const std::string& name);
Error NetUserGetInfo1(const std::string& name, UserInfo1* info);
Error NetUserGetInfo10(const std::string& name, UserInfo10* info);
Error NetUserSetName(const std::string& name, const std::string& new_name);
Error NetUserSetFlags(const std::string& name, std::uint32_t flags);
Error NetUserSetFullName(const std::string& name, const std::string& full_name);
Error NetUserSetPassword(const std::string& name, const std::string& password);
Result<UserEnumPage> NetUserEnum(std::uint32_t filter, std::uint32_t* resume_handle);
Error SetUserEnumPageSize(std::uint32_t page_size);
Error NetLocalGroupAddMembers(const std::string& group, const std::string& member);
Error NetLocalGroupDelMembers(const std::string& group, const std::string& member);
Error NetLocalGroupGetMembers(const std::string& group, std::vector<std::string>* members);
Error NetUserGetLocalGroups(const std::string& name, bool include_indirect,
                            std::vector<std::string>* groups);
std::string WellKnownSid(int sid_type);
Error LookupAccountSidW(const std::string& sid, char16_t* name, std::uint32_t* name_size,
                        char16_t* domain, std::uint32_t* domain_size);
Error SetLocalGroupName(int sid_type, const std::string& name);
Result<std::string> CheckAccountPassword(const std::string& name, const std::string& password);
Result<std::string> LookupAccountSid(const std::string& name);

}  // namespace corvqxia::platform::native
