#pragma once

// SHA-256 over a sequence of byte strings and numbers, the hash of every SRP-6a value.

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lib/srp/number.h"
#include "lib/utils/error.h"

namespace corvqxia::srp {

inline constexpr std::size_t kHashSize = 32;

class Hasher {
 public:
  Hasher();
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  Hasher& Add(std::span<const std::uint8_t> bytes);
  // The number's minimal bytes; the copy made for hashing is wiped.
  Hasher& Add(const Number& number);
  // The number left-padded with zero bytes to `size` bytes (at least its minimal length).
  Hasher& AddPadded(const Number& number, std::size_t size);

  // The digest of everything added, kHashSize bytes; an error when OpenSSL failed on the way.
  Result<std::vector<std::uint8_t>> Finish();

 private:
  EVP_MD_CTX* ctx_;
  bool failed_ = false;
};

}  // namespace corvqxia::srp
