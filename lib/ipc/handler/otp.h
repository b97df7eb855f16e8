#pragma once

// The actions of a user who sets a first password at the sign-in screen: whether the user waits
// for one, and the one-time password that proves it is them.

#include "lib/ipc/handler/reply.h"

namespace corvqxia::ipc {

// "user_get_password_pending_info": {"exists", "user_id", "display_name"} of the user named in
// the request as the cloud knows it; "exists" only for a user whose password is pending.
class UserGetPasswordPendingInfo final : public EnvHandler {
 public:
  using EnvHandler::EnvHandler;
  Response Handle(protocol::RawJson& data) override;
};

// "user_regen_otp": asks the cloud to issue the user a new one-time password.
class UserRegenOTP final : public EnvHandler {
 public:
  using EnvHandler::EnvHandler;
  Response Handle(protocol::RawJson& data) override;
};

// "user_verify_otp": asks the cloud to check the user's one-time password. The pipe server sets
// the connection's OTP-verified flag from the result's "success".
class UserVerifyOTP final : public EnvHandler {
 public:
  using EnvHandler::EnvHandler;
  Response Handle(protocol::RawJson& data) override;
};

}  // namespace corvqxia::ipc
