#pragma once

// The directory-user record as the database layer uses it.

#include <string>

#include "lib/user/context/user_ctx.h"

namespace corvqxia::user {

// How the database layer names a user in its messages (found by argument-dependent lookup).
inline const std::string& EntryID(const UserCtx& user) { return user.UserID; }

}  // namespace corvqxia::user

namespace corvqxia::db {

using user::UserCtx;

}  // namespace corvqxia::db
