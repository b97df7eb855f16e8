#pragma once

// The directory-user record as the database layer uses it.

#include <string>

#include "lib/user/context/user_ctx.h"

namespace corvqxia::protocol {

// How the database layer names a user in its messages (found by argument-dependent lookup, so
// declared in the record's own namespace).
inline const std::string& EntryID(const UserCtx& user) { return user.UserID; }

}  // namespace corvqxia::protocol

namespace corvqxia::db {

using user::UserCtx;

}  // namespace corvqxia::db
