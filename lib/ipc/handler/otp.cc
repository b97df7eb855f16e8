#include "lib/ipc/handler/otp.h"

#include "lib/ipc/handler/action_records.h"
#include "lib/protocol/message.h"
#include "lib/protocol/tenant.h"
#include "lib/user/user.h"

namespace corvqxia::ipc {
namespace {

constexpr std::string_view kParseFailure = "fail to parse request";

Outcome<UserGetPasswordPendingInfoResult> pendingInfo(const ActionEnv& env,
                                                      const protocol::RawJson& data) {
  UserGetPasswordPendingInfoRequest request;
  if (Error error = DecodeJson(data.bytes, request)) {
    Log().Error("Fail to parse auth request ({}, {})", error, data.bytes);
    return RequestError();
  }
  if (user::IsExcludedAccount(request.Username)) return UserGetPasswordPendingInfoResult{};
  if (!env.flags.Get(runtime::kConversationOnlineFlag)) return ServerDisconnected();
  Result<user::UserCtx> found = env.logins.Request(request.Username, env.loginTimeout());
  if (!found.ok() || found->UserStatus != user::kStatusPasswordPending) {
    return UserGetPasswordPendingInfoResult{};
  }
  return UserGetPasswordPendingInfoResult{true, found->UserID, found->DisplayName};
}

Outcome<SuccessResult> regenOTP(const ActionEnv& env, const protocol::RawJson& data) {
  if (!env.flags.Get(runtime::kConversationOnlineFlag)) return ServerDisconnected();
  UserRegenOTPRequest request;
  if (!ParseRequest(data, request, kParseFailure)) return RequestError();
  return Convert<SuccessResult>(
      AskCloud<protocol::UserRegenOTPMessage>(env, protocol::channel::kUserRegenOTP, request.UserID,
                                              protocol::UserRegenOTP{request.UserID, request.Lang}),
      [](const protocol::UserRegenOTPMessage& answer) { return SuccessResult{answer.Success}; });
}

Outcome<UserVerifyOTPResult> verifyOTP(const ActionEnv& env, const protocol::RawJson& data) {
  if (!env.flags.Get(runtime::kConversationOnlineFlag)) return ServerDisconnected();
  UserVerifyOTPRequest request;
  if (!ParseRequest(data, request, kParseFailure)) return RequestError();
  return Convert<UserVerifyOTPResult>(
      AskCloud<protocol::UserVerifyOTPMessage>(
          env, protocol::channel::kUserVerifyOTP, request.UserID,
          protocol::UserVerifyOTP{request.UserID, request.OTP}),
      [](const protocol::UserVerifyOTPMessage& answer) {
        return UserVerifyOTPResult{answer.Success, answer.TenantRSAPublicKey};
      });
}

}  // namespace

Response UserGetPasswordPendingInfo::Handle(protocol::RawJson& data) {
  return SetResponse(pendingInfo(env_, data));
}

Response UserRegenOTP::Handle(protocol::RawJson& data) { return SetResponse(regenOTP(env_, data)); }

Response UserVerifyOTP::Handle(protocol::RawJson& data) {
  return SetResponse(verifyOTP(env_, data));
}

}  // namespace corvqxia::ipc
