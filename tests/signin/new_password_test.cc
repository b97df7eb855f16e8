#include "tools/signin/new_password.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/crypto/base64.h"
#include "lib/crypto/encryption.h"
#include "lib/srp/number.h"
#include "tests/fixtures/test_keys.h"
#include "tools/user_password/user_password.h"

namespace corvqxia::tools::signin {
namespace {

constexpr char kUserID[] = "u-carol";
constexpr char kPassword[] = "correct horse battery";
constexpr std::int64_t kIterations = user_password::kMinIterations;

// The text inside a JSON string of hexadecimal or Base64 digits.
std::string Inner(const protocol::SliceString& value) { return std::string(value.Bytes()); }

// `data` decrypted with the tenant's private key, as the cloud's owner would.
std::vector<std::uint8_t> DecryptOaepSha256(const fixtures::TestRsaKey& key,
                                            const std::vector<std::uint8_t>& data) {
  const crypto::SecretBytes der = crypto::Base64Decode(key.private_key).value();
  const unsigned char* cursor = der.data();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(der.size())), EVP_PKEY_free);
  EXPECT_NE(pkey, nullptr);
  if (pkey == nullptr) return {};
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new(pkey.get(), nullptr), EVP_PKEY_CTX_free);
  std::size_t size = 0;
  EXPECT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()), 1);
  EXPECT_EQ(EVP_PKEY_decrypt(ctx.get(), nullptr, &size, data.data(), data.size()), 1);
  std::vector<std::uint8_t> plain(size);
  EXPECT_EQ(EVP_PKEY_decrypt(ctx.get(), plain.data(), &size, data.data(), data.size()), 1);
  plain.resize(size);
  return plain;
}

std::vector<std::uint8_t> Decoded(const protocol::SliceString& value) {
  const crypto::SecretBytes bytes = crypto::Base64Decode(Inner(value)).value();
  return {bytes.begin(), bytes.end()};
}

TEST(NewPasswordTest, TheTenantCanOpenThePasswordAndTheVerifierIsThePasswords) {
  const fixtures::TestRsaKey& tenant = fixtures::SharedTestRsaKey();
  const NewPassword fields =
      MakeNewPassword(kUserID, kPassword, tenant.public_key_pem, kIterations).value();

  const std::vector<std::uint8_t> aes_key =
      DecryptOaepSha256(tenant, Decoded(fields.EncryptedAESKey));
  ASSERT_EQ(aes_key.size(), 32u);
  const crypto::SecretBytes password =
      crypto::Decrypt(Decoded(fields.EncryptedNTPassword), aes_key).value();
  EXPECT_EQ(crypto::AsText(password), kPassword);

  // The salt and verifier are what the shared password hash makes of the password.
  const std::vector<std::uint8_t> salt = srp::NumberFromString(Inner(fields.SrpSalt)).Bytes();
  const user_password::PasswordRecord expected =
      user_password::MakePasswordRecord(kUserID, kPassword, salt, kIterations).value();
  EXPECT_EQ(fields.SrpSalt.JsonValue, "\"" + expected.SrpSalt + "\"");
  EXPECT_EQ(fields.SrpVerifier.JsonValue, "\"" + expected.SrpVerifier + "\"");
  // Every password gets its own salt and key.
  const NewPassword again =
      MakeNewPassword(kUserID, kPassword, tenant.public_key_pem, kIterations).value();
  EXPECT_NE(again.SrpSalt, fields.SrpSalt);
  EXPECT_NE(again.EncryptedAESKey, fields.EncryptedAESKey);
}

TEST(NewPasswordTest, AKeyThatIsNotAnRsaPublicKeyIsRefused) {
  for (const char* key : {"", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"}) {
    EXPECT_FALSE(MakeNewPassword(kUserID, kPassword, key, kIterations).ok()) << key;
  }
}

TEST(NewPasswordTest, TheCurrentVerifierIsTheStoredOneOnlyForTheRightPassword) {
  const std::vector<std::uint8_t> salt{0x9c, 0x0b, 0x11, 0x42};
  const user_password::PasswordRecord stored =
      user_password::MakePasswordRecord(kUserID, kPassword, salt, kIterations).value();
  const std::string meta = protocol::EncodeJson(user_password::HashMeta{kIterations}).value();
  const SignedIn user{kUserID, salt, user_password::kHashType, meta};

  EXPECT_EQ(CurrentVerifier(user, kPassword).value().JsonValue, "\"" + stored.SrpVerifier + "\"");
  EXPECT_NE(CurrentVerifier(user, "another password").value().JsonValue,
            "\"" + stored.SrpVerifier + "\"");
  SignedIn unknown_hash = user;
  unknown_hash.hash_type = "md5";
  EXPECT_FALSE(CurrentVerifier(unknown_hash, kPassword).ok());
}

}  // namespace
}  // namespace corvqxia::tools::signin
