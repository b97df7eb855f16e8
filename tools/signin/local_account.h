#pragma once

// What the logon component does on the computer after a directory user's first sign-in: the agent
// never creates accounts (and a synchronisation forgets stored users that have none), so the
// sign-in client makes the user's local account when the machine has none.

#include <string>

#include "lib/utils/error.h"

namespace corvqxia::tools::signin {

// The privilege label of the accounts this client creates, as the activity log names it.
inline constexpr char kCreatedAccountPrivilege[] = "general user";

// Creates a standard account named `username` when no account bears that name; true when it was
// created. The account's password is random and never shown: the computer is unlocked with the
// device's random key, not with a password typed into Windows. A name Windows refuses for an
// account fails.
Result<bool> EnsureLocalAccount(const std::string& username);

// The computer's DNS host name, as the activity log names the computer; empty when it cannot be
// read.
std::string ComputerName();

// The domain of the local accounts: the computer's NetBIOS name; empty when it cannot be read.
std::string LocalDomain();

}  // namespace corvqxia::tools::signin
