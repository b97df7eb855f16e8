#include "tools/user_password/user_password.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <limits>
#include <memory>

#include "lib/crypto/openssl_error.h"
#include "lib/crypto/random.h"

namespace corvqxia::tools::user_password {
namespace {

// The 2048-bit prime of RFC 5054, Appendix A; its generator is 2.
constexpr char kGroupPrimeHex[] =
    "AC6BDB41324A9A9BF166DE5E1389582FAF72B6651987EE07FC3192943DB56050A37329CBB4A099ED8193E0757767A1"
    "3DD52312AB4B03310DCD7F48A9DA04FD50E8083969EDB767B0CF6095179A163AB3661A05FBD5FAAAE82918A9962F0B"
    "93B855F97993EC975EEAA80D740ADBF4FF747359D041D5C33EA71D281E446B14773BCA97B43A23FB801676BD207A43"
    "6C6481F1D2B9078717461A5B9D32E688F87748544523B524B0D57D5EA77A2775D2ECFA032CFBDBF52FB37861602790"
    "04E57AE6AF874E7303CE53299CCC041C7BC308D82A5698F3A8D0C38271AE35F8E9DBFBB694B5C803D89F7AE435DE23"
    "6D525F54759B65E372FCD68EF20FA7111F9E4AFF73";
constexpr unsigned long kGenerator = 2;

struct BignumFree {
  void operator()(BIGNUM* number) const { BN_clear_free(number); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;
struct BnCtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct OpenSslTextFree {
  void operator()(char* text) const { OPENSSL_free(text); }
};

// Upper-case hexadecimal of `number`, without leading zero bytes.
Result<std::string> HexOf(const BIGNUM* number) {
  const std::unique_ptr<char, OpenSslTextFree> hex(BN_bn2hex(number));
  if (!hex) return crypto::OpenSslError("BN_bn2hex");
  return std::string(hex.get());
}

// v = g^x mod N, in hexadecimal.
Result<std::string> VerifierHex(std::span<const std::uint8_t> x_bytes) {
  BIGNUM* prime_raw = nullptr;
  if (BN_hex2bn(&prime_raw, kGroupPrimeHex) == 0) return crypto::OpenSslError("BN_hex2bn");
  const Bignum prime(prime_raw);
  const Bignum generator(BN_new());
  const Bignum x(BN_bin2bn(x_bytes.data(), static_cast<int>(x_bytes.size()), nullptr));
  const Bignum verifier(BN_new());
  const std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  if (!generator || !x || !verifier || !ctx) return crypto::OpenSslError("BN_new");
  if (BN_set_word(generator.get(), kGenerator) != 1) return crypto::OpenSslError("BN_set_word");
  // x stands for the password: exponentiate in constant time.
  BN_set_flags(x.get(), BN_FLG_CONSTTIME);
  if (BN_mod_exp_mont_consttime(verifier.get(), generator.get(), x.get(), prime.get(), ctx.get(),
                                nullptr) != 1) {
    return crypto::OpenSslError("BN_mod_exp_mont_consttime");
  }
  return HexOf(verifier.get());
}

Result<std::string> SaltHex(std::span<const std::uint8_t> salt) {
  const Bignum number(BN_bin2bn(salt.data(), static_cast<int>(salt.size()), nullptr));
  if (!number) return crypto::OpenSslError("BN_bin2bn");
  return HexOf(number.get());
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
  ASSIGN_OR_RETURN(record.SrpSalt, SaltHex(salt));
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
