#pragma once

// How a directory user's password becomes SRP-6a's private value x and the verifier v that the
// cloud keeps and the agent checks sign-ins against. The cloud makes the verifier when a password
// is set; the sign-in client derives x from what the user types and what the agent hands it
// ("user_id", the salt bytes, "hash_type" and "hash_meta").
//
// "hash_type" "pbkdf2-sha256", "hash_meta" {"iterations":N}:
//   x = PBKDF2-HMAC-SHA256(password = UTF-8(user id) ":" UTF-8(password), salt, N, 32 bytes),
//       read as an unsigned big-endian number
//   v = g^x mod N over the 2048-bit group of RFC 5054 (g = 2, lib/srp's group kGroup2048)
// The salt is 16 random bytes, new for every password, the first of them never zero: the agent
// passes the salt on as a number (its minimal bytes), so leading zeros would be lost on the way to
// the client. Salt and verifier are stored as upper-case hexadecimal without leading zero bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/crypto/secret_bytes.h"
#include "lib/protocol/codec.h"
#include "lib/utils/error.h"

namespace corvqxia::tools::user_password {

inline constexpr char kHashType[] = "pbkdf2-sha256";
// New passwords get this count; a "hash_meta" outside [kMinIterations, kMaxIterations] is refused.
inline constexpr std::int64_t kDefaultIterations = 600000;
inline constexpr std::int64_t kMinIterations = 1000;
inline constexpr std::int64_t kMaxIterations = 10000000;
inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kXSize = 32;

// The parameters of "pbkdf2-sha256", written as "hash_meta".
struct HashMeta {
  std::int64_t Iterations = 0;

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("iterations", &HashMeta::Iterations));
  }
};

// The parameters named by a user record's "hash_type" and "hash_meta"; refuses another hash type,
// text that is not a HashMeta and an iteration count out of range.
Result<HashMeta> ParseHashMeta(std::string_view hash_type, std::string_view hash_meta);

// x for the user `user_id` with `password` and `salt` (the salt's bytes as the client receives
// them), kXSize bytes, big-endian.
Result<crypto::SecretBytes> DeriveX(std::string_view user_id, std::string_view password,
                                    std::span<const std::uint8_t> salt, const HashMeta& meta);

// The password fields of a user record, as the cloud stores and sends them.
struct PasswordRecord {
  std::string HashType;
  std::string HashMeta;
  std::string SrpSalt;      // hexadecimal
  std::string SrpVerifier;  // hexadecimal
};

// The record of `password` with the given salt, which must not be empty nor start with a zero
// byte.
Result<PasswordRecord> MakePasswordRecord(std::string_view user_id, std::string_view password,
                                          std::span<const std::uint8_t> salt,
                                          std::int64_t iterations);

// The record of `password` with a new random salt.
Result<PasswordRecord> NewPasswordRecord(std::string_view user_id, std::string_view password,
                                         std::int64_t iterations = kDefaultIterations);

}  // namespace corvqxia::tools::user_password
