#pragma once

// Base64 of texts, for tests that compare header values with what they should hold.

#include <optional>
#include <string>
#include <string_view>

#include "lib/crypto/base64.h"

namespace corvqxia::websocket {

inline std::string EncodeBase64(std::string_view bytes) {
  return crypto::Base64Encode(crypto::AsBytes(bytes));
}

// The decoded bytes; nullopt when `text` is not Base64.
inline std::optional<std::string> DecodeBase64(std::string_view text) {
  const Result<crypto::SecretBytes> bytes = crypto::Base64Decode(text);
  if (!bytes.ok()) return std::nullopt;
  return std::string(crypto::AsText(*bytes));
}

}  // namespace corvqxia::websocket
