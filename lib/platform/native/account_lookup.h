#pragma once

// Reading the Linux computer's accounts and groups: through the C library's name services
// (getpwnam_r, getgrnam_r, getspnam_r, getgrouplist), as every program on the computer sees them,
// and, for listing the computer's own accounts, from /etc/passwd itself, which holds them and no
// directory's.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/error.h"

namespace corvqxia::platform::native {

inline constexpr char kPasswdPath[] = "/etc/passwd";

struct UserRecord {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;  // the primary group
  std::string gecos;
  std::string home;
};

struct GroupRecord {
  std::string name;
  gid_t gid = 0;
  std::vector<std::string> members;  // the listed (supplementary) members, in the file's order
};

// What the shadow entry says of an account. The password hash is not kept here; see
// ShadowPasswordMatches.
struct ShadowRecord {
  long last_change = -1;  // days since 1970-01-01; -1: not set
  long max_days = -1;     // days a password lasts; -1: for ever
  long expire = -1;       // the day the account expires; -1: never
};

// Name-service lookups: nothing when there is no such entry, an error when the lookup fails.
Result<std::optional<UserRecord>> FindUser(const std::string& name);
Result<std::optional<UserRecord>> FindUserById(uid_t uid);
Result<std::optional<GroupRecord>> FindGroup(const std::string& name);
Result<bool> GroupIdTaken(gid_t gid);
Result<std::optional<ShadowRecord>> FindShadow(const std::string& name);

// Whether `password` is the one whose hash the shadow entry of `name` holds: false for an account
// without an entry or whose hash no password matches ("*", "!...", empty).
Result<bool> ShadowPasswordMatches(const std::string& name, const std::string& password);

// The ids of every group `user` belongs to, its primary group `gid` among them.
Result<std::vector<gid_t>> GroupIdsOf(const std::string& user, gid_t gid);

// The accounts of a passwd file's text, in the file's order; lines that are not
// "name:password:uid:gid:gecos:home:shell" (NIS "+" and "-" entries among them) are left out.
std::vector<UserRecord> ParsePasswd(std::string_view text);

// ParsePasswd of the file at `path`.
Result<std::vector<UserRecord>> ReadPasswd(const std::string& path = kPasswdPath);

}  // namespace corvqxia::platform::native
