#pragma once

// The cryptographic random source.

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/crypto/secret_bytes.h"
#include "lib/utils/error.h"

namespace corvqxia::crypto {

// Fills `out` from the cryptographic random source.
Error RandomBytes(std::span<std::uint8_t> out);

// `size` random bytes for use as a key or a salt.
Result<SecretBytes> CreateKey(std::size_t size);

// The text of a random (version 4) UUID: lowercase hexadecimal in groups of 8-4-4-4-12 joined by
// hyphens, written into `text`.
Error NewRandomUuid(std::span<char, 36> text);

}  // namespace corvqxia::crypto
