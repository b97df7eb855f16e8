#pragma once

// The actions that set a user's password: the first one of a user whose password is pending
// (after a verified one-time password) and a new one for a user whose password has expired. The
// new secrets are forwarded to the cloud exactly as received and wiped from the request, which is
// zeroed in place, whatever the outcome.

#include "lib/ipc/handler/reply.h"

namespace corvqxia::ipc {

// "user_activate": {"success": the cloud's answer}; waits a little for the user synchronisation
// to take the user out of PasswordPending.
class UserActivate final : public EnvHandler {
 public:
  using EnvHandler::EnvHandler;
  Response Handle(protocol::RawJson& data) override;
};

// "reset_user_password": {"success": the cloud's answer}, once the old verifier matches the
// stored one; waits a little for the user synchronisation to take the user out of
// PasswordExpired.
class UserResetPassword final : public EnvHandler {
 public:
  using EnvHandler::EnvHandler;
  Response Handle(protocol::RawJson& data) override;
};

}  // namespace corvqxia::ipc
