#include "tools/signin/verbs.h"

#include <openssl/crypto.h>

#include <chrono>
#include <ostream>
#include <string_view>
#include <utility>

#include "lib/ipc/handler/action_records.h"
#include "lib/ipc/records.h"
#include "lib/protocol/codec.h"
#include "tools/signin/local_account.h"
#include "tools/signin/new_password.h"
#include "tools/user_password/user_password.h"

namespace corvqxia::tools::signin {
namespace {

using protocol::Field;
using protocol::Fields;
using protocol::kOmitEmpty;

constexpr std::int64_t kLevelInfo = 0;
constexpr std::int64_t kLevelWarning = 1;

// What --json prints for a refusal.
struct RefusalView {
  bool Success = false;
  ipc::ErrorResult Error;

  static constexpr auto JsonFields() {
    return Fields(Field("success", &RefusalView::Success), Field("error", &RefusalView::Error));
  }
};

struct SignInView {
  std::string UserID;
  bool AccountCreated = false;
  std::string Key;

  static constexpr auto JsonFields() {
    return Fields(Field("user_id", &SignInView::UserID),
                  Field("account_created", &SignInView::AccountCreated),
                  Field("key", &SignInView::Key, kOmitEmpty));
  }
};

struct StatusView {
  bool WebsocketConnected = false;
  bool MasterKey = false;

  static constexpr auto JsonFields() {
    return Fields(Field("websocket_connected", &StatusView::WebsocketConnected),
                  Field("master_key", &StatusView::MasterKey));
  }
};

int Failed(const VerbContext& context, const Error& error) {
  context.err << "corvqxia-signin: " << error.Message() << "\n";
  return kExitFailed;
}

// Prints `record` as JSON with --json, else `human` as a line; returns `status`.
template <typename T>
int Print(const VerbContext& context, const T& record, std::string_view human,
          int status = kExitOk) {
  if (context.json) {
    Result<std::string> text = protocol::EncodeJson(record);
    if (!text.ok()) return Failed(context, text.error());
    context.out << *text << "\n";
  } else {
    context.out << human << "\n";
  }
  return status;
}

int Refused(const VerbContext& context, const ipc::ErrorResult& refusal) {
  if (context.json) return Print(context, RefusalView{false, refusal}, "", kExitRefused);
  context.err << "refused: " << refusal.Reason << " (code " << refusal.Code << ")\n";
  return kExitRefused;
}

// The result of `action`; nullopt after its failure or refusal was printed, with the exit status
// in `*status`.
template <typename Reply, typename Request = ipc::EmptyResult>
std::optional<Reply> Ask(const VerbContext& context, std::string_view action, int* status,
                         const Request& request = {}) {
  Result<Answer<Reply>> answer = context.client.Call<Reply>(action, request);
  if (!answer.ok()) {
    *status = Failed(context, answer.error());
    return std::nullopt;
  }
  if (!answer->ok()) {
    *status = Refused(context, answer->refusal);
    return std::nullopt;
  }
  return std::move(answer->result);
}

// Records an activity event; a failure is only shown, it does not change the verb's outcome.
void Report(const VerbContext& context, std::int64_t level, const std::string& actor,
            std::string event, std::vector<std::string> args) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  const ipc::AddActivityRequest activity{level, now.count(), actor, event, std::move(args)};
  Result<Answer<ipc::EmptyResult>> answer =
      context.client.Call<ipc::EmptyResult>("add_activity", activity);
  if (!answer.ok() || !answer->ok()) {
    context.err << "corvqxia-signin: the activity " << event << " was not recorded ("
                << (answer.ok() ? answer->refusal.Reason : answer.error().Message()) << ")\n";
  }
}

// Tells the agent that `username` signed in, which starts the commands run at a sign-in. The
// agent answers every such report with "success" false, so only a failure to deliver it is shown.
void ReportSignIn(const VerbContext& context, const std::string& username) {
  Result<std::string> request =
      protocol::EncodeJson(ipc::UserSignInRequest{LocalDomain(), username});
  Result<Answer<protocol::RawJson>> reported =
      request.ok() ? context.client.CallRaw("user_signin", protocol::RawJson{*request})
                   : Result<Answer<protocol::RawJson>>(request.error());
  if (!reported.ok()) {
    context.err << "corvqxia-signin: the sign-in was not reported (" << reported.error().Message()
                << ")\n";
  }
}

// The verdict of a cloud's yes or no: printed, and refused when no.
int CloudVerdict(const VerbContext& context, bool success, std::string_view yes) {
  return Print(context, ipc::SuccessResult{success}, success ? yes : "refused by the cloud",
               success ? kExitOk : kExitRefused);
}

}  // namespace

int SignIn(const VerbContext& context, const std::string& username,
           const crypto::SecretBytes& password, bool fetch_key) {
  Result<Answer<SignedIn>> signed_in =
      context.client.Authenticate(username, crypto::AsText(password));
  if (!signed_in.ok()) return Failed(context, signed_in.error());
  const std::string computer = ComputerName();
  if (!signed_in->ok()) {
    Report(context, kLevelWarning, username, "user_login_failed", {username, computer});
    return Refused(context, signed_in->refusal);
  }

  SignInView view;
  view.UserID = signed_in->result->user_id;
  Result<bool> created = EnsureLocalAccount(username);
  if (!created.ok()) return Failed(context, created.error());
  view.AccountCreated = *created;
  if (view.AccountCreated) {
    Report(context, kLevelInfo, username, "user_created",
           {username, computer, kCreatedAccountPrivilege});
  }
  if (fetch_key) {
    int status = kExitOk;
    std::optional<ipc::KeyResult> key =
        Ask<ipc::KeyResult>(context, "get_random_key", &status, ipc::GetRandomKeyRequest{username});
    if (!key) return status;
    view.Key = std::move(key->Key);
  }
  ReportSignIn(context, username);
  Report(context, kLevelInfo, username, "user_login_succeeded", {username, computer});
  std::string human = username + " signed in (user id " + view.UserID + ")";
  if (view.AccountCreated) human += "; local account created";
  if (fetch_key) human = view.Key;
  const int status = Print(context, view, human);
  OPENSSL_cleanse(view.Key.data(), view.Key.size());
  return status;
}

int Status(const VerbContext& context) {
  int status = kExitOk;
  const std::optional<ipc::ReadyResult> connected =
      Ask<ipc::ReadyResult>(context, "check_websocket_connected", &status);
  if (!connected) return status;
  const std::optional<ipc::ReadyResult> master_key =
      Ask<ipc::ReadyResult>(context, "check_master_key", &status);
  if (!master_key) return status;
  const auto yes_no = [](bool value) { return value ? "yes" : "no"; };
  return Print(context, StatusView{connected->Ready, master_key->Ready},
               std::string("cloud connected: ") + yes_no(connected->Ready) +
                   "\nmaster key: " + yes_no(master_key->Ready));
}

int PendingInfo(const VerbContext& context, const std::string& username) {
  int status = kExitOk;
  const std::optional<ipc::UserGetPasswordPendingInfoResult> info =
      Ask<ipc::UserGetPasswordPendingInfoResult>(context, "user_get_password_pending_info", &status,
                                                 ipc::UserGetPasswordPendingInfoRequest{username});
  if (!info) return status;
  return Print(context, *info,
               info->Exists ? username + " waits for a first password (user id " + info->UserID +
                                  ", " + info->DisplayName + ")"
                            : username + " does not wait for a first password");
}

int VerifyOtp(const VerbContext& context, const std::string& user_id, const std::string& otp) {
  int status = kExitOk;
  const std::optional<ipc::UserVerifyOTPResult> verified = Ask<ipc::UserVerifyOTPResult>(
      context, "user_verify_otp", &status, ipc::UserVerifyOTPRequest{user_id, otp});
  if (!verified) return status;
  return Print(context, *verified,
               verified->Success ? "one-time password accepted" : "refused by the cloud",
               verified->Success ? kExitOk : kExitRefused);
}

int RegenOtp(const VerbContext& context, const std::string& user_id, const std::string& lang) {
  int status = kExitOk;
  const std::optional<ipc::SuccessResult> renewed = Ask<ipc::SuccessResult>(
      context, "user_regen_otp", &status, ipc::UserRegenOTPRequest{user_id, lang});
  if (!renewed) return status;
  return CloudVerdict(context, renewed->Success, "a new one-time password was issued");
}

int PasswordPolicy(const VerbContext& context) {
  int status = kExitOk;
  const std::optional<ipc::TenantPasswordPolicyResult> policy =
      Ask<ipc::TenantPasswordPolicyResult>(context, "tenant_password_policy", &status);
  if (!policy) return status;
  return Print(context, *policy,
               "minimum length: " + std::to_string(policy->MinPasswordLen) +
                   "\npolicy: " + std::to_string(policy->PasswordPolicy));
}

int TenantKey(const VerbContext& context) {
  int status = kExitOk;
  const std::optional<ipc::KeyResult> key =
      Ask<ipc::KeyResult>(context, "get_tenant_public_key", &status);
  if (!key) return status;
  return Print(context, *key, key->Key);
}

int SetConnected(const VerbContext& context, bool connected) {
  int status = kExitOk;
  if (!Ask<ipc::EmptyResult>(context, "set_connected", &status,
                             ipc::SetConnectedRequest{connected})) {
    return status;
  }
  return Print(context, ipc::SetConnectedRequest{connected},
               connected ? "cloud connection switched on" : "cloud connection switched off");
}

int AddActivity(const VerbContext& context, const ipc::AddActivityRequest& activity) {
  int status = kExitOk;
  if (!Ask<ipc::EmptyResult>(context, "add_activity", &status, activity)) return status;
  return Print(context, ipc::EmptyResult{}, "recorded");
}

int Activate(const VerbContext& context, const std::string& username, const std::string& otp,
             const crypto::SecretBytes& password, std::int64_t iterations,
             const std::string& lang) {
  int status = kExitOk;
  const std::optional<ipc::UserGetPasswordPendingInfoResult> pending =
      Ask<ipc::UserGetPasswordPendingInfoResult>(context, "user_get_password_pending_info", &status,
                                                 ipc::UserGetPasswordPendingInfoRequest{username});
  if (!pending) return status;
  if (!pending->Exists) {
    return Refused(context, {ipc::kCodeUserRefused, username + " does not wait for a password"});
  }
  const std::optional<ipc::UserVerifyOTPResult> verified = Ask<ipc::UserVerifyOTPResult>(
      context, "user_verify_otp", &status, ipc::UserVerifyOTPRequest{pending->UserID, otp});
  if (!verified) return status;
  if (!verified->Success) return CloudVerdict(context, false, "");

  Result<NewPassword> fields = MakeNewPassword(pending->UserID, crypto::AsText(password),
                                               verified->TenantRsaPublicKey, iterations);
  if (!fields.ok()) return Failed(context, fields.error());
  const ipc::UserActivateRequest request{pending->UserID,
                                         std::move(fields->SrpVerifier),
                                         std::move(fields->SrpSalt),
                                         std::move(fields->EncryptedAESKey),
                                         std::move(fields->EncryptedNTPassword),
                                         otp,
                                         lang};
  const std::optional<ipc::SuccessResult> activated =
      Ask<ipc::SuccessResult>(context, "user_activate", &status, request);
  if (!activated) return status;
  if (activated->Success) {
    Report(context, kLevelInfo, username, "user_password_updated", {username, ComputerName()});
  }
  return CloudVerdict(context, activated->Success, username + "'s password is set");
}

int ResetPassword(const VerbContext& context, const std::string& username,
                  const crypto::SecretBytes& old_password, const crypto::SecretBytes& new_password,
                  const std::string& lang) {
  Result<Answer<SignedIn>> signed_in =
      context.client.Authenticate(username, crypto::AsText(old_password));
  if (!signed_in.ok()) return Failed(context, signed_in.error());
  if (!signed_in->ok()) return Refused(context, signed_in->refusal);
  const SignedIn& user = *signed_in->result;

  int status = kExitOk;
  const std::optional<ipc::KeyResult> tenant_key =
      Ask<ipc::KeyResult>(context, "get_tenant_public_key", &status);
  if (!tenant_key) return status;
  Result<protocol::SliceString> old_verifier = CurrentVerifier(user, crypto::AsText(old_password));
  if (!old_verifier.ok()) return Failed(context, old_verifier.error());
  // The new password is hashed as the old one was: the cloud keeps one count for all.
  Result<user_password::HashMeta> meta =
      user_password::ParseHashMeta(user.hash_type, user.hash_meta);
  if (!meta.ok()) return Failed(context, meta.error());
  Result<NewPassword> fields = MakeNewPassword(user.user_id, crypto::AsText(new_password),
                                               tenant_key->Key, meta->Iterations);
  if (!fields.ok()) return Failed(context, fields.error());
  const ipc::UserResetPasswordRequest request{user.user_id,
                                              std::move(fields->SrpVerifier),
                                              std::move(fields->SrpSalt),
                                              std::move(fields->EncryptedAESKey),
                                              std::move(fields->EncryptedNTPassword),
                                              std::move(*old_verifier),
                                              lang};
  const std::optional<ipc::SuccessResult> reset =
      Ask<ipc::SuccessResult>(context, "reset_user_password", &status, request);
  if (!reset) return status;
  if (reset->Success) {
    Report(context, kLevelInfo, username, "user_password_updated", {username, ComputerName()});
  }
  return CloudVerdict(context, reset->Success, username + "'s password is changed");
}

}  // namespace corvqxia::tools::signin
