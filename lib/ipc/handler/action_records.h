#pragma once

// The request and result records of the sign-in actions (UserVerifyOTPResult, which the pipe
// server reads, is with the pipe's own records).

#include <cstdint>
#include <string>
#include <vector>

#include "lib/protocol/codec.h"
#include "lib/protocol/slice_string.h"

namespace corvqxia::ipc {

using protocol::Field;
using protocol::Fields;
using protocol::kOmitEmpty;
using protocol::SliceString;

// The result of an action that answers nothing but its success: {}.
struct EmptyResult {
  static constexpr auto JsonFields() { return Fields(); }
};

// The result of a status question.
struct ReadyResult {
  bool Ready = false;

  static constexpr auto JsonFields() { return Fields(Field("ready", &ReadyResult::Ready)); }
};

// The result of an action that forwards a yes or no of the cloud.
struct SuccessResult {
  bool Success = false;

  static constexpr auto JsonFields() { return Fields(Field("success", &SuccessResult::Success)); }
};

struct SetConnectedRequest {
  bool Connected = false;

  static constexpr auto JsonFields() {
    return Fields(Field("connected", &SetConnectedRequest::Connected));
  }
};

struct GetRandomKeyRequest {
  std::string Username;

  static constexpr auto JsonFields() {
    return Fields(Field("username", &GetRandomKeyRequest::Username));
  }
};

// GetRandomKeyResult and GetTenantPublicKeyResult.
struct KeyResult {
  std::string Key;

  static constexpr auto JsonFields() { return Fields(Field("key", &KeyResult::Key)); }
};

struct CheckLoginRequest {
  std::uint64_t ProcessID = 0;

  static constexpr auto JsonFields() {
    return Fields(Field("process_id", &CheckLoginRequest::ProcessID));
  }
};

struct AddActivityRequest {
  std::int64_t Level = 0;
  std::int64_t LogTime = 0;  // milliseconds since 1970-01-01 UTC
  std::string Actor;
  std::string Event;
  std::vector<std::string> DisplayArgs;

  static constexpr auto JsonFields() {
    return Fields(
        Field("level", &AddActivityRequest::Level), Field("log_time", &AddActivityRequest::LogTime),
        Field("actor", &AddActivityRequest::Actor), Field("event", &AddActivityRequest::Event),
        Field("display_args", &AddActivityRequest::DisplayArgs));
  }
};

struct TenantPasswordPolicyResult {
  std::int64_t MinPasswordLen = 0;
  std::int64_t PasswordPolicy = 0;

  static constexpr auto JsonFields() {
    return Fields(Field("min_password_len", &TenantPasswordPolicyResult::MinPasswordLen),
                  Field("password_policy", &TenantPasswordPolicyResult::PasswordPolicy));
  }
};

struct UserGetPasswordPendingInfoRequest {
  std::string Username;

  static constexpr auto JsonFields() {
    return Fields(Field("username", &UserGetPasswordPendingInfoRequest::Username));
  }
};

struct UserGetPasswordPendingInfoResult {
  bool Exists = false;
  std::string UserID;
  std::string DisplayName;

  static constexpr auto JsonFields() {
    return Fields(Field("exists", &UserGetPasswordPendingInfoResult::Exists),
                  Field("user_id", &UserGetPasswordPendingInfoResult::UserID),
                  Field("display_name", &UserGetPasswordPendingInfoResult::DisplayName));
  }
};

struct UserRegenOTPRequest {
  std::string UserID;
  std::string Lang;

  static constexpr auto JsonFields() {
    return Fields(Field("user_id", &UserRegenOTPRequest::UserID),
                  Field("lang", &UserRegenOTPRequest::Lang, kOmitEmpty));
  }
};

struct UserVerifyOTPRequest {
  std::string UserID;
  std::string OTP;

  static constexpr auto JsonFields() {
    return Fields(Field("user_id", &UserVerifyOTPRequest::UserID),
                  Field("otp", &UserVerifyOTPRequest::OTP));
  }
};

struct UserActivateRequest {
  std::string UserID;
  SliceString SrpVerifier;
  SliceString SrpSalt;
  SliceString EncryptedAESKey;
  SliceString EncryptedNTPassword;
  std::string OTP;
  std::string Lang;

  static constexpr auto JsonFields() {
    return Fields(Field("user_id", &UserActivateRequest::UserID),
                  Field("srp_verifier", &UserActivateRequest::SrpVerifier),
                  Field("srp_salt", &UserActivateRequest::SrpSalt),
                  Field("encrypted_aes_key", &UserActivateRequest::EncryptedAESKey),
                  Field("encrypted_ntpassword", &UserActivateRequest::EncryptedNTPassword),
                  Field("otp", &UserActivateRequest::OTP),
                  Field("lang", &UserActivateRequest::Lang, kOmitEmpty));
  }
};

struct UserResetPasswordRequest {
  std::string UserID;
  SliceString SrpVerifier;
  SliceString SrpSalt;
  SliceString EncryptedAESKey;
  SliceString EncryptedNTPassword;
  SliceString OldSrpVerifier;
  std::string Lang;

  static constexpr auto JsonFields() {
    return Fields(Field("user_id", &UserResetPasswordRequest::UserID),
                  Field("srp_verifier", &UserResetPasswordRequest::SrpVerifier),
                  Field("srp_salt", &UserResetPasswordRequest::SrpSalt),
                  Field("encrypted_aes_key", &UserResetPasswordRequest::EncryptedAESKey),
                  Field("encrypted_ntpassword", &UserResetPasswordRequest::EncryptedNTPassword),
                  Field("old_srp_verifier", &UserResetPasswordRequest::OldSrpVerifier),
                  Field("lang", &UserResetPasswordRequest::Lang, kOmitEmpty));
  }
};

// "user_signin": who signed in, in which domain (a local account's is the computer's name).
struct UserSignInRequest {
  std::string Domain;
  std::string Username;

  static constexpr auto JsonFields() {
    return Fields(Field("domain", &UserSignInRequest::Domain),
                  Field("username", &UserSignInRequest::Username));
  }
};

}  // namespace corvqxia::ipc
