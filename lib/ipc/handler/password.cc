#include "lib/ipc/handler/password.h"

#include <openssl/crypto.h>

#include "lib/ipc/handler/action_records.h"
#include "lib/protocol/message.h"
#include "lib/protocol/tenant.h"
#include "lib/user/context/user_ctx.h"

namespace corvqxia::ipc {
namespace {

constexpr std::string_view kParseFailure = "fail to parse request";
constexpr int kStatusPolls = 3;

ErrorResult invalidUser(const Error& error) {
  Log().Warning("unable to find user ({})", error);
  return ErrorResult{kCodeUserRefused, "invalid user"};
}

// Both actions need the cloud and the verifier store.
std::optional<ErrorResult> refusedOffline(const ActionEnv& env) {
  if (!env.flags.Get(runtime::kConversationOnlineFlag)) return ServerDisconnected();
  if (!env.flags.Get(runtime::kVerifierReadyFlag)) {
    return ErrorResult{kCodeUnavailable, "verifier db not ready"};
  }
  return std::nullopt;
}

// Sends the new password to the cloud; once it has accepted it, looks at most kStatusPolls times,
// env.statusPollInterval apart (waited with env.sleep), for the user of random.db to leave
// `oldStatus`.
Outcome<SuccessResult> setPassword(const ActionEnv& env, protocol::UserResetPassword& message,
                                   db::UserStatus oldStatus) {
  Outcome<protocol::UserResetPasswordMessage> answer = AskCloud<protocol::UserResetPasswordMessage>(
      env, protocol::channel::kUserResetPassword, message.UserID, message);
  for (protocol::SliceString* secret :
       {&message.SrpVerifier, &message.SrpSalt, &message.EncryptedAESKey,
        &message.EncryptedNTPassword, &message.OldSrpVerifier}) {
    secret->Clear();
  }
  if (const auto* failure = std::get_if<ErrorResult>(&answer)) return *failure;
  const bool success = std::get<protocol::UserResetPasswordMessage>(answer).Success;
  for (int poll = 0; success && poll < kStatusPolls; ++poll) {
    if (poll > 0 && env.sleep(env.abort, env.statusPollInterval)) break;
    Result<db::RandomDbUserCtx> user = env.randomDb.GetUser(message.UserID, "");
    if (!user.ok()) return invalidUser(user.error());
    if (user->Status != oldStatus) break;
  }
  return SuccessResult{success};
}

Outcome<SuccessResult> activate(const ActionEnv& env, const UserActivateRequest& request) {
  Result<db::RandomDbUserCtx> user = env.randomDb.GetUser(request.UserID, "");
  if (!user.ok()) return invalidUser(user.error());
  if (user->Status != db::UserStatus::kPasswordPending) {
    Log().Warning("user status is not password pending: {}", static_cast<int>(user->Status));
    return ErrorResult{kCodeUserRefused, "unexpected user status"};
  }
  if (request.OTP.empty()) return ErrorResult{kCodeBadRequest, "otp required"};
  protocol::UserResetPassword message{.UserID = request.UserID,
                                      .SrpVerifier = request.SrpVerifier,
                                      .SrpSalt = request.SrpSalt,
                                      .EncryptedAESKey = request.EncryptedAESKey,
                                      .EncryptedNTPassword = request.EncryptedNTPassword,
                                      .OldSrpVerifier = {},
                                      .OTP = request.OTP,
                                      .Lang = request.Lang};
  return setPassword(env, message, db::UserStatus::kPasswordPending);
}

// Whether `stored` equals `given` without its first and last byte (the quotes of a JSON string).
bool sameVerifier(const std::string& stored, const protocol::SliceString& given) {
  const std::string_view old = given.Bytes();
  return stored.size() == old.size() && CRYPTO_memcmp(stored.data(), old.data(), old.size()) == 0;
}

Outcome<SuccessResult> reset(const ActionEnv& env, const UserResetPasswordRequest& request) {
  std::shared_ptr<db::verifierDb> verifiers = env.verifierDb();
  Result<user::UserCtx> user =
      verifiers != nullptr ? verifiers->GetByUserID(request.UserID) : db::ErrUserNotFound();
  if (!user.ok()) return invalidUser(user.error());
  if (user->UserStatus != user::kStatusPasswordExpired) {
    Log().Warning("user status is not password expired: {}", user->UserStatus);
    return ErrorResult{kCodeUserRefused, "unexpected user status"};
  }
  if (!sameVerifier(user->SrpVerifier, request.OldSrpVerifier)) {
    Log().Warning("invalid verifier");
    return ErrorResult{kCodeUserRefused, "invalid verifier"};
  }
  protocol::UserResetPassword message{.UserID = request.UserID,
                                      .SrpVerifier = request.SrpVerifier,
                                      .SrpSalt = request.SrpSalt,
                                      .EncryptedAESKey = request.EncryptedAESKey,
                                      .EncryptedNTPassword = request.EncryptedNTPassword,
                                      .OldSrpVerifier = request.OldSrpVerifier,
                                      .OTP = {},
                                      .Lang = request.Lang};
  return setPassword(env, message, db::UserStatus::kPasswordExpired);
}

// Runs `action` on the request parsed from `data` when the agent is ready for it; then, before the
// reply is built, zeroes `data` and wipes the secrets of the request.
template <typename Request, typename Action>
Response handleSecretRequest(const ActionEnv& env, protocol::RawJson& data, Action action) {
  Outcome<SuccessResult> outcome = ServerDisconnected();
  Request request;
  if (std::optional<ErrorResult> refused = refusedOffline(env)) {
    outcome = *refused;
  } else if (!ParseRequest(data, request, kParseFailure)) {
    outcome = RequestError();
  } else {
    outcome = action(env, request);
  }
  ClearBytes(data.bytes);
  request.SrpVerifier.Clear();
  request.SrpSalt.Clear();
  request.EncryptedAESKey.Clear();
  request.EncryptedNTPassword.Clear();
  if constexpr (requires { request.OldSrpVerifier; }) request.OldSrpVerifier.Clear();
  return SetResponse(outcome);
}

}  // namespace

Response UserActivate::Handle(protocol::RawJson& data) {
  return handleSecretRequest<UserActivateRequest>(env_, data, activate);
}

Response UserResetPassword::Handle(protocol::RawJson& data) {
  return handleSecretRequest<UserResetPasswordRequest>(env_, data, reset);
}

}  // namespace corvqxia::ipc
