#pragma once

// Making the device's RSA key: the private half in the form the device keeps and signs with, the
// public half in the form the identity cloud checks signatures with.

#include <string>

#include "lib/crypto/secret_bytes.h"
#include "lib/utils/error.h"

namespace corvqxia::crypto {

// The size of the device's key.
inline constexpr unsigned kDeviceKeyBits = 2048;

struct RsaKeyPair {
  SecretBytes private_key;     // standard Base64 text of the PKCS#1 DER RSAPrivateKey
  std::string public_key_pem;  // PEM of the SubjectPublicKeyInfo
};

// A new RSA key of `bits` bits; OpenSSL's failure names the step that failed.
Result<RsaKeyPair> GenerateRsaKeyPair(unsigned bits = kDeviceKeyBits);

}  // namespace corvqxia::crypto
