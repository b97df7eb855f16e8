#pragma once

// An RSA public key: a device's registered key and the check of its request signatures, or a
// tenant's key that secrets are encrypted for.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/error.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace corvqxia::tools::wss {

class RsaPublicKey {
 public:
  // Parses a PEM SubjectPublicKeyInfo that holds an RSA key.
  static Result<RsaPublicKey> FromPem(std::string_view pem);

  // Whether `signature` is a valid RSASSA-PKCS1-v1_5 SHA-256 signature of `data`.
  bool VerifySha256(std::string_view data, std::string_view signature) const;

  // `plain` encrypted with RSAES-OAEP, SHA-256 as hash and mask function; `plain` must be shorter
  // than the key by 66 bytes.
  Result<std::vector<std::uint8_t>> EncryptOaepSha256(std::span<const std::uint8_t> plain) const;

 private:
  struct Deleter {
    void operator()(EVP_PKEY* key) const;
  };
  explicit RsaPublicKey(EVP_PKEY* key) : key_(key, Deleter()) {}

  std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace corvqxia::tools::wss
