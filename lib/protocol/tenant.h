#pragma once

// Records of the tenant and password channels, asked for on behalf of the sign-in client.

#include <cstdint>
#include <string>

#include "lib/protocol/codec.h"
#include "lib/protocol/slice_string.h"

namespace corvqxia::protocol {

// Requests without fields, each written as {}.
struct GetTenantPublicKey {
  static constexpr auto JsonFields() { return Fields(); }
  friend bool operator==(const GetTenantPublicKey&, const GetTenantPublicKey&) = default;
};

struct TenantPasswordPolicy {
  static constexpr auto JsonFields() { return Fields(); }
  friend bool operator==(const TenantPasswordPolicy&, const TenantPasswordPolicy&) = default;
};

struct TenantKeyMessage {
  std::string PublicKey;

  static constexpr auto JsonFields() { return Fields(Field("key", &TenantKeyMessage::PublicKey)); }
  friend bool operator==(const TenantKeyMessage&, const TenantKeyMessage&) = default;
};

struct TenantPasswordPolicyMessage {
  std::int64_t MinPasswordLen = 0;
  std::int64_t PasswordPolicy = 0;  // passed to the sign-in client

  static constexpr auto JsonFields() {
    return Fields(Field("minPasswordLen", &TenantPasswordPolicyMessage::MinPasswordLen),
                  Field("passwordPolicy", &TenantPasswordPolicyMessage::PasswordPolicy));
  }
  friend bool operator==(const TenantPasswordPolicyMessage&,
                         const TenantPasswordPolicyMessage&) = default;
};

// The secrets travel as the raw JSON the sign-in client sent. OldSrpVerifier is always written,
// as "" when absent.
struct UserResetPassword {
  std::string UserID;
  SliceString SrpVerifier;
  SliceString SrpSalt;
  SliceString EncryptedAESKey;
  SliceString EncryptedNTPassword;
  SliceString OldSrpVerifier;
  std::string OTP;
  std::string Lang;

  static constexpr auto JsonFields() {
    return Fields(Field("userId", &UserResetPassword::UserID),
                  Field("srpVerifier", &UserResetPassword::SrpVerifier),
                  Field("srpSalt", &UserResetPassword::SrpSalt),
                  Field("encryptedAESKey", &UserResetPassword::EncryptedAESKey),
                  Field("encryptedNTPassword", &UserResetPassword::EncryptedNTPassword),
                  Field("oldSrpVerifier", &UserResetPassword::OldSrpVerifier),
                  Field("otp", &UserResetPassword::OTP, kOmitEmpty),
                  Field("lang", &UserResetPassword::Lang, kOmitEmpty));
  }
  friend bool operator==(const UserResetPassword&, const UserResetPassword&) = default;
};

struct UserResetPasswordMessage {
  bool Success = false;
  std::string UserID;

  static constexpr auto JsonFields() {
    return Fields(Field("success", &UserResetPasswordMessage::Success),
                  Field("userId", &UserResetPasswordMessage::UserID));
  }
  friend bool operator==(const UserResetPasswordMessage&,
                         const UserResetPasswordMessage&) = default;
};

struct UserRegenOTP {
  std::string UserID;
  std::string Lang;

  static constexpr auto JsonFields() {
    return Fields(Field("userId", &UserRegenOTP::UserID),
                  Field("lang", &UserRegenOTP::Lang, kOmitEmpty));
  }
  friend bool operator==(const UserRegenOTP&, const UserRegenOTP&) = default;
};

struct UserRegenOTPMessage {
  bool Success = false;
  std::string UserID;

  static constexpr auto JsonFields() {
    return Fields(Field("success", &UserRegenOTPMessage::Success),
                  Field("userId", &UserRegenOTPMessage::UserID));
  }
  friend bool operator==(const UserRegenOTPMessage&, const UserRegenOTPMessage&) = default;
};

struct UserVerifyOTP {
  std::string UserID;
  std::string OTP;

  static constexpr auto JsonFields() {
    return Fields(Field("userId", &UserVerifyOTP::UserID), Field("otp", &UserVerifyOTP::OTP));
  }
  friend bool operator==(const UserVerifyOTP&, const UserVerifyOTP&) = default;
};

struct UserVerifyOTPMessage {
  bool Success = false;
  std::string UserID;
  std::string TenantRSAPublicKey;

  static constexpr auto JsonFields() {
    return Fields(Field("success", &UserVerifyOTPMessage::Success),
                  Field("userId", &UserVerifyOTPMessage::UserID),
                  Field("tenantRSAPublicKey", &UserVerifyOTPMessage::TenantRSAPublicKey));
  }
  friend bool operator==(const UserVerifyOTPMessage&, const UserVerifyOTPMessage&) = default;
};

}  // namespace corvqxia::protocol
