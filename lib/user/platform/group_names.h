#pragma once

// The names of the two built-in groups that carry an account's privilege, as the machine's
// language gives them. They start as "Administrators" and "Users" and are replaced once, at process
// start, by the names Windows reports for the well-known SIDs.

#include <string>

#include "lib/utils/error.h"

namespace corvqxia::user {

const std::string& AdminGroupName();
const std::string& UsersGroupName();

// Looks the two names up and replaces the defaults; on failure a default stays and the failure is
// logged. Call once at process start, before any account operation.
void InitGroupNames();

// The name of the well-known SID of type `sid_type` on the local machine, in UTF-16.
Result<std::u16string> LookupWellknownName(int sid_type);

}  // namespace corvqxia::user
