#pragma once

// The JSON records of the sign-in pipe and its error codes. Every request outside the handshake
// is a Request and every reply of the pipe server a Response; the handshake's replies are
// ResponseWithError records extended by each step's own keys.

#include <cstdint>
#include <string>
#include <utility>

#include "lib/protocol/codec.h"
#include "lib/utils/error.h"

namespace corvqxia::ipc {

using protocol::DecodeJson;
using protocol::EncodeJson;

// The codes of the pipe's errors.
inline constexpr std::int64_t kCodeInternal = 1;           // inside the agent, or a cloud request
inline constexpr std::int64_t kCodeBadRequest = 2;         // malformed or out of order
inline constexpr std::int64_t kCodeChallengeFailed = 3;    // SRP proof refused
inline constexpr std::int64_t kCodeAuthRequired = 4;       // needs an authenticated connection
inline constexpr std::int64_t kCodeUserRefused = 5;        // user refused
inline constexpr std::int64_t kCodeUnavailable = 6;        // cloud or local data not available
inline constexpr std::int64_t kCodeUnknownUserStatus = 7;  // user state not recognised
inline constexpr std::int64_t kCodeUserDisabled = 8;       // user disabled
inline constexpr std::int64_t kCodeUserStaged = 9;         // user not yet activated
inline constexpr std::int64_t kCodeUserPasswordPending = 10;  // user must set a password first

struct Request {
  std::string Action;
  protocol::RawJson Data;  // handed to the action unchanged

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("action", &Request::Action),
                            protocol::Field("data", &Request::Data));
  }
  friend bool operator==(const Request&, const Request&) = default;
};

// The "data" of a failed action's Response, and the "error" of a ResponseWithError.
struct ErrorResult {
  std::int64_t Code = 0;
  std::string Reason;

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("code", &ErrorResult::Code),
                            protocol::Field("reason", &ErrorResult::Reason));
  }
  friend bool operator==(const ErrorResult&, const ErrorResult&) = default;
};

struct Response {
  bool Success = false;
  protocol::RawJson Data;  // the action's result record or an ErrorResult; null when empty

  // Sets "success" and "data" to the JSON of `data`; when `data` does not encode, returns the
  // failure and leaves the response as it was.
  template <protocol::JsonEncodable T>
  Error SetData(bool success, const T& data) {
    Result<std::string> text = EncodeJson(data);
    if (!text.ok()) return text.error();
    Success = success;
    Data.bytes = std::move(*text);
    return Error();
  }

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("success", &Response::Success),
                            protocol::Field("data", &Response::Data));
  }
  friend bool operator==(const Response&, const Response&) = default;
};

// The result of "user_verify_otp", which the pipe server reads to set the connection's
// OTP-verified flag.
struct UserVerifyOTPResult {
  bool Success = false;
  std::string TenantRsaPublicKey;

  static constexpr auto JsonFields() {
    return protocol::Fields(
        protocol::Field("success", &UserVerifyOTPResult::Success),
        protocol::Field("tenant_rsa_public_key", &UserVerifyOTPResult::TenantRsaPublicKey));
  }
  friend bool operator==(const UserVerifyOTPResult&, const UserVerifyOTPResult&) = default;
};

struct ResponseWithError {
  bool Success = false;
  // Written on success too, as {"code":0,"reason":""}. The member hides the type Error inside the
  // record, which therefore names the type in full.
  ErrorResult Error;

  // A failure with `code` and `reason`.
  void SetErrorCode(std::int64_t code, std::string reason);
  // A failure with `reason` and the code of `error`: kCodeUserRefused for the login manager's
  // "user forbidden", kCodeUnavailable for its "login request timeout", kCodeInternal otherwise.
  void SetError(const ::corvqxia::Error& error, std::string reason);

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("success", &ResponseWithError::Success),
                            protocol::Field("error", &ResponseWithError::Error));
  }
  friend bool operator==(const ResponseWithError&, const ResponseWithError&) = default;
};

}  // namespace corvqxia::ipc
