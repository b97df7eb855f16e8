#pragma once

// Comparing a secret with what a client offered.

#include <openssl/crypto.h>

#include <string_view>

namespace corvqxia::tools::cloud {

// Whether `offered` is `secret`, compared in constant time; texts of other lengths differ.
inline bool SameSecret(std::string_view secret, std::string_view offered) {
  return secret.size() == offered.size() &&
         CRYPTO_memcmp(secret.data(), offered.data(), secret.size()) == 0;
}

}  // namespace corvqxia::tools::cloud
