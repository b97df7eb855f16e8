#pragma once

// How key2, the machine-bound key, is derived. Every program that must arrive at the same key2 as
// the agent (the agent itself, the provisioning tool) derives it through these functions, so the
// two fixed texts mixed into every derivation are the same everywhere.

#include <cstdint>
#include <span>
#include <string_view>

#include "lib/crypto/secret_bytes.h"
#include "lib/utils/error.h"

namespace corvqxia::crypto {

// Mixed in before the machine facts: the product's name and a hyphen.
inline constexpr std::string_view kKey2Prefix = "CorvantaQXIdentityAgent-";
// Mixed in after them: a hyphen and eight decimal digits.
inline constexpr std::string_view kKey2Suffix = "-41730592";

static_assert(kKey2Prefix.size() == 24);
static_assert(kKey2Suffix.size() == 9);

// Version 1: MD5(prefix ‖ volume UUID text ‖ suffix), 16 bytes.
Result<SecretBytes> DeriveKey2V1(std::string_view volume_uuid);

// Version 2: SHA-256(prefix ‖ volume UUID text ‖ salt ‖ suffix), 32 bytes; the salt enters as raw
// bytes.
Result<SecretBytes> DeriveKey2V2(std::string_view volume_uuid, std::span<const std::uint8_t> salt);

// The fallback when the machine cannot be identified: SHA-256(prefix ‖ UUID text ‖ suffix) over
// the 36-character text of a random UUID, 32 bytes.
Result<SecretBytes> DeriveFallbackKey2(std::string_view uuid_text);

}  // namespace corvqxia::crypto
