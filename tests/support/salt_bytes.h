#pragma once

// The salt bytes a sign-in client receives for a user's stored salt text: the text read as a
// hexadecimal number, then its minimal big-endian bytes, as the agent hands them on.

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvqxia::testing {

inline std::vector<std::uint8_t> SaltBytes(const std::string& hex) {
  BIGNUM* number = nullptr;
  EXPECT_GT(BN_hex2bn(&number, hex.c_str()), 0) << hex;
  std::vector<std::uint8_t> bytes(BN_num_bytes(number));
  BN_bn2bin(number, bytes.data());
  BN_free(number);
  return bytes;
}

}  // namespace corvqxia::testing
