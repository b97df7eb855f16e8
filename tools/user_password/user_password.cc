#include "tools/user_password/user_password.h"

#include <openssl/evp.h>

#include <limits>

#include "lib/crypto/openssl_error.h"
#include "lib/crypto/random.h"
#include "lib/srp/group.h"
#include "lib/srp/number.h"

namespace corvqxia::tools::user_password {
namespace {

// v = g^x mod N over the 2048-bit group, in hexadecimal.
Result<std::string> VerifierHex(std::span<const std::uint8_t> x_bytes) {
  const srp::Group& group = *srp::FindGroup(srp::kGroup2048);
  srp::Number x = srp::Number::FromBytes(x_bytes);
  x.SetSecret();
  ASSIGN_OR_RETURN(const srp::Number verifier, srp::ModExp(group, group.g, x));
  return verifier.Hex();
}

Error CheckIterations(std::int64_t iterations) {
  if (iterations < kMinIterations || iterations > kMaxIterations) {
    return Error::New("iterations " + std::to_string(iterations) + " out of range [" +
                      std::to_string(kMinIterations) + ", " + std::to_string(kMaxIterations) + "]");
  }
  return {};
}

}  // namespace

Result<HashMeta> ParseHashMeta(std::string_view hash_type, std::string_view hash_meta) {
  if (hash_type != kHashType) {
    return Error::New("unknown hash_type \"" + std::string(hash_type) + "\"");
  }
  HashMeta meta;
  if (Error err = protocol::DecodeJson(hash_meta, meta); !err.ok()) {
    return Error::Prefix("hash_meta", err);
  }
  RETURN_IF_ERROR(CheckIterations(meta.Iterations));
  return meta;
}

Result<crypto::SecretBytes> DeriveX(std::string_view user_id, std::string_view password,
                                    std::span<const std::uint8_t> salt, const HashMeta& meta) {
  RETURN_IF_ERROR(CheckIterations(meta.Iterations));
  static_assert(kMaxIterations <= std::numeric_limits<int>::max());
  crypto::SecretBytes input(user_id.begin(), user_id.end());
  input.push_back(':');
  input.insert(input.end(), password.begin(), password.end());
  crypto::SecretBytes x(kXSize);
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(input.data()), static_cast<int>(input.size()),
                        salt.data(), static_cast<int>(salt.size()),
                        static_cast<int>(meta.Iterations), EVP_sha256(), static_cast<int>(x.size()),
                        x.data()) != 1) {
    return crypto::OpenSslError("PKCS5_PBKDF2_HMAC");
  }
  return x;
}

Result<PasswordRecord> MakePasswordRecord(std::string_view user_id, std::string_view password,
                                          std::span<const std::uint8_t> salt,
                                          std::int64_t iterations) {
  if (salt.empty() || salt.front() == 0) {
    return Error::New("the salt must not be empty nor start with a zero byte");
  }
  const HashMeta meta{iterations};
  ASSIGN_OR_RETURN(const crypto::SecretBytes x, DeriveX(user_id, password, salt, meta));
  PasswordRecord record;
  record.HashType = kHashType;
  ASSIGN_OR_RETURN(record.HashMeta, protocol::EncodeJson(meta));
  record.SrpSalt = srp::Number::FromBytes(salt).Hex();
  ASSIGN_OR_RETURN(record.SrpVerifier, VerifierHex(x));
  return record;
}

Result<PasswordRecord> NewPasswordRecord(std::string_view user_id, std::string_view password,
                                         std::int64_t iterations) {
  crypto::SecretBytes salt(kSaltSize);
  do {
    RETURN_IF_ERROR(crypto::RandomBytes(salt));
  } while (salt.front() == 0);
  return MakePasswordRecord(user_id, password, salt, iterations);
}

}  // namespace corvqxia::tools::user_password
