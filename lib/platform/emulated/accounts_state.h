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

#include <cstdint>
#include <string>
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

// Gives a machine without an account database the one of a fresh Windows installation: a new
// machine SID, the built-in accounts "Administrator", "Guest" and "DefaultAccount" (disabled, no
// password) and the groups "Administrators" (Administrator), "Users" and "Guests" (Guest). Leaves
// an existing database alone.
Error InitAccounts();

}  // namespace corvqxia::platform::emulated
