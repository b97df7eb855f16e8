#pragma once

// What the sign-in client sends to set a user's password ("user_activate", "reset_user_password"):
// the salt and verifier the cloud keeps, made as tools/user_password defines them, and the
// password for the computer's account, encrypted for the tenant: a new random AES-256 key
// encrypted with the tenant's RSA public key (RSAES-OAEP, SHA-256), and the password's UTF-8
// bytes encrypted with that key (12-byte nonce, AES-256-GCM ciphertext, 16-byte tag). All four
// travel as JSON strings: hexadecimal for salt and verifier, standard Base64 for the others.

#include <cstdint>
#include <string_view>

#include "lib/protocol/slice_string.h"
#include "lib/utils/error.h"
#include "tools/signin/signin_client.h"

namespace corvqxia::tools::signin {

struct NewPassword {
  protocol::SliceString SrpVerifier;
  protocol::SliceString SrpSalt;
  protocol::SliceString EncryptedAESKey;
  protocol::SliceString EncryptedNTPassword;
};

// The fields of `password` for the user `user_id`, hashed with `iterations` rounds, encrypted for
// the tenant whose RSA public key is `tenant_key_pem`.
Result<NewPassword> MakeNewPassword(std::string_view user_id, std::string_view password,
                                    std::string_view tenant_key_pem, std::int64_t iterations);

// The verifier of `password` as the cloud stores it for `user` (same salt and hash), as a JSON
// string: the proof of a reset that the old password is known.
Result<protocol::SliceString> CurrentVerifier(const SignedIn& user, std::string_view password);

}  // namespace corvqxia::tools::signin
