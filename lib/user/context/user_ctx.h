#pragma once

// One directory user as the agent stores it and passes it between components. The record and its
// wire keys are declared with the channel records (the cloud sends it inside UserInfo); the account
// layer and everything above it know it by these names.

#include "lib/protocol/user_ctx.h"

namespace corvqxia::user {

using protocol::UserCtx;

using protocol::kStatusActive;
using protocol::kStatusDisabled;
using protocol::kStatusPasswordExpired;
using protocol::kStatusPasswordPending;
using protocol::kStatusStaged;

using protocol::kPrivilegeAdministrator;
using protocol::kPrivilegeGeneral;
using protocol::kPrivilegeLocalAdmin;
using protocol::kPrivilegeSudo;

}  // namespace corvqxia::user
