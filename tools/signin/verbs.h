#pragma once

// The verbs of corvqxia-signin, each over one connection to the agent's pipe. A verb prints its
// outcome to `out` (a person's lines, or one JSON document with --json) and a failure to `err`,
// and returns the process's exit status: kExitOk, kExitRefused when the agent refused (its code
// and reason are printed), kExitFailed when the verb could not be carried out.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "lib/crypto/secret_bytes.h"
#include "tools/signin/signin_client.h"

namespace corvqxia::tools::signin {

inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitFailed = 2;

struct VerbContext {
  SigninClient& client;
  bool json = false;
  std::ostream& out;
  std::ostream& err;
};

// Signs `username` in with `password` as the logon screen does: the handshake; then, when the
// agent accepted, the local account made when missing (reported as "user_created") and, with
// `fetch_key`, the device's random key printed; the outcome reported as "user_login_succeeded" or
// "user_login_failed".
int SignIn(const VerbContext& context, const std::string& username,
           const crypto::SecretBytes& password, bool fetch_key);

// "check_websocket_connected" and "check_master_key".
int Status(const VerbContext& context);

int PendingInfo(const VerbContext& context, const std::string& username);
int VerifyOtp(const VerbContext& context, const std::string& user_id, const std::string& otp);
int RegenOtp(const VerbContext& context, const std::string& user_id, const std::string& lang);
int PasswordPolicy(const VerbContext& context);
int TenantKey(const VerbContext& context);
int SetConnected(const VerbContext& context, bool connected);
int AddActivity(const VerbContext& context, const ipc::AddActivityRequest& activity);

// A user waiting for a first password sets it: the pending user looked up by `username`, the
// one-time password verified (the connection may then activate), the new password sent, hashed
// with `iterations` rounds as the cloud hashes, and reported as "user_password_updated".
int Activate(const VerbContext& context, const std::string& username, const std::string& otp,
             const crypto::SecretBytes& password, std::int64_t iterations, const std::string& lang);

// A user whose password expired replaces it: signed in with the old password (which proves it
// and gives the salt and hash of the stored verifier), the new one sent with the old verifier,
// reported as "user_password_updated".
int ResetPassword(const VerbContext& context, const std::string& username,
                  const crypto::SecretBytes& old_password, const crypto::SecretBytes& new_password,
                  const std::string& lang);

}  // namespace corvqxia::tools::signin
