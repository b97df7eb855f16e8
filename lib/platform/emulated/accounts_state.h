#pragma once

// The emulated machine's local account database, kept in the state file accounts.json (see
// state_store.h):
//   {"machine_sid": "S-1-5-21-<a>-<b>-<c>",   the machine's domain SID, made once per machine root
//    "next_rid": 1000,                        the relative identifier of the next new account
//    "enum_page_size": 0,                     entries one NetUserEnum call returns at most (0: all)
//    "accounts": [{"rid": 500, "name": "Administrator", "full_name": "", "comment": "",
//                  "usr_comment": "", "flags": 66051, "home_dir": "", "script_path": "",
//                  "password_set": <Unix seconds>, "password": {"salt": <hex>, "hash": <hex>,
//                  "iterations": N}}, ...],    by relative identifier; "password" is a salted
//                                             PBKDF2-HMAC-SHA256 hash, never the password itself
//    "groups": [{"rid": 544, "name": "Administrators", "comment": "...",
//                "members": ["S-1-5-21-...-500", "S-1-5-32-545", "NT SERVICE\\Name"]}, ...]}
// A group member is an account's SID, another group's SID (its members belong indirectly) or a
// service's virtual account as "NT SERVICE\<service name>".
//
// This is the database as data: its parse and serialise, its lookups and its password hashes. The
// Windows calls over it (accounts.h) live in accounts.cc.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/error.h"

namespace corvqxia::platform::emulated {

inline constexpr char kAccountsStateFile[] = "accounts.json";

// Relative identifiers of the built-in accounts and groups.
inline constexpr std::uint32_t kAdministratorRid = 500;
inline constexpr std::uint32_t kGuestRid = 501;
inline constexpr std::uint32_t kDefaultAccountRid = 503;
inline constexpr std::uint32_t kAdministratorsRid = 544;
inline constexpr std::uint32_t kUsersRid = 545;
inline constexpr std::uint32_t kGuestsRid = 546;
inline constexpr std::uint32_t kFirstUserRid = 1000;

// The prefix of a built-in group's SID, which ends in the group's relative identifier.
inline constexpr char kBuiltinSidPrefix[] = "S-1-5-32-";

struct PasswordHash {
  std::string salt;  // hex
  std::string hash;  // hex
  std::uint64_t iterations = 0;
};

struct Account {
  std::uint32_t rid = 0;
  std::string name;
  std::string full_name;
  std::string comment;
  std::string usr_comment;
  std::uint32_t flags = 0;
  std::string home_dir;
  std::string script_path;
  std::uint64_t password_set = 0;  // Unix seconds
  std::optional<PasswordHash> password;
};

struct Group {
  std::uint32_t rid = 0;
  std::string name;
  std::string comment;
  std::vector<std::string> members;
};

struct AccountsState {
  std::string machine_sid;
  std::uint32_t next_rid = kFirstUserRid;
  std::uint32_t enum_page_size = 0;
  std::vector<Account> accounts;  // by relative identifier
  std::vector<Group> groups;

  std::string AccountSid(const Account& account) const {
    return machine_sid + "-" + std::to_string(account.rid);
  }
};

// Every group is a built-in one: its SID is kBuiltinSidPrefix and its relative identifier.
std::string GroupSid(const Group& group);

// A missing file is an empty database (no machine SID, no accounts).
Result<AccountsState> ReadAccountsState();

// Reads, changes and writes back the database under the state lock; an error from `change` leaves
// the file untouched.
Error UpdateAccountsState(const std::function<Error(AccountsState&)>& change);

// The account or group named `name`, without regard to case; null when there is none.
Account* FindAccount(AccountsState& state, std::string_view name);
const Account* FindAccount(const AccountsState& state, std::string_view name);
Group* FindGroup(AccountsState& state, std::string_view name);
const Group* FindGroup(const AccountsState& state, std::string_view name);

// A new salted hash of `password`, to store.
Result<PasswordHash> HashPassword(const std::string& password);

// Whether `password` is the account's: the empty one for an account without a password.
bool PasswordMatches(const Account& account, const std::string& password);

// The current time in Unix seconds, as "password_set" holds it.
std::uint64_t UnixNow();

// Gives a machine without an account database the one of a fresh Windows installation: a new
// machine SID, the built-in accounts "Administrator", "Guest" and "DefaultAccount" (disabled, no
// password) and the groups "Administrators" (Administrator), "Users" and "Guests" (Guest). Leaves
// an existing database alone.
Error InitAccounts();

}  // namespace corvqxia::platform::emulated
