#include "tools/signin/new_password.h"

#include <string>
#include <vector>

#include "lib/crypto/base64.h"
#include "lib/crypto/encryption.h"
#include "lib/crypto/random.h"
#include "tools/user_password/user_password.h"
#include "tools/wss_server/rsa_public_key.h"

namespace corvqxia::tools::signin {
namespace {

constexpr std::size_t kAesKeySize = 32;

// A JSON string of `text`, whose alphabet (hexadecimal or Base64) needs no escapes.
protocol::SliceString JsonString(std::string_view text) {
  return protocol::SliceString{"\"" + std::string(text) + "\""};
}

}  // namespace

Result<NewPassword> MakeNewPassword(std::string_view user_id, std::string_view password,
                                    std::string_view tenant_key_pem, std::int64_t iterations) {
  ASSIGN_OR_RETURN(const wss::RsaPublicKey tenant_key, wss::RsaPublicKey::FromPem(tenant_key_pem));
  ASSIGN_OR_RETURN(const user_password::PasswordRecord record,
                   user_password::NewPasswordRecord(user_id, password, iterations));
  ASSIGN_OR_RETURN(const crypto::SecretBytes aes_key, crypto::CreateKey(kAesKeySize));
  ASSIGN_OR_RETURN(const std::vector<std::uint8_t> encrypted_key,
                   tenant_key.EncryptOaepSha256(aes_key));
  ASSIGN_OR_RETURN(const std::vector<std::uint8_t> encrypted_password,
                   crypto::Encrypt(crypto::AsBytes(password), aes_key));
  return NewPassword{JsonString(record.SrpVerifier), JsonString(record.SrpSalt),
                     JsonString(crypto::Base64Encode(encrypted_key)),
                     JsonString(crypto::Base64Encode(encrypted_password))};
}

Result<protocol::SliceString> CurrentVerifier(const SignedIn& user, std::string_view password) {
  ASSIGN_OR_RETURN(const user_password::HashMeta meta,
                   user_password::ParseHashMeta(user.hash_type, user.hash_meta));
  ASSIGN_OR_RETURN(
      const user_password::PasswordRecord record,
      user_password::MakePasswordRecord(user.user_id, password, user.salt, meta.Iterations));
  return JsonString(record.SrpVerifier);
}

}  // namespace corvqxia::tools::signin
