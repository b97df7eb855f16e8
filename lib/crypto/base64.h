#pragma once

// Standard Base64 (RFC 4648 alphabet, '=' padding).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/crypto/secret_bytes.h"
#include "lib/utils/error.h"

namespace corvqxia::crypto {

// The length of the Base64 text of `size` bytes: 4·⌈size/3⌉.
constexpr std::size_t Base64EncodedSize(std::size_t size) { return (size + 2) / 3 * 4; }

// Writes the Base64 text of `in` into `out`, which holds exactly Base64EncodedSize(in.size())
// characters; nothing is written beyond it (no terminating zero).
void Base64EncodeTo(std::span<const std::uint8_t> in, std::span<char> out);

// The Base64 text of data that is not secret.
std::string Base64Encode(std::span<const std::uint8_t> in);

// Decodes padded standard Base64. Any other character, a length that is not a multiple of 4 or
// padding anywhere but at the end is refused with "illegal base64 data at input byte N"; the
// error never quotes the text.
Result<SecretBytes> Base64Decode(std::string_view text);

}  // namespace corvqxia::crypto
