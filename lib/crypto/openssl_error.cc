#include "lib/crypto/openssl_error.h"

#include <fmt/format.h>
#include <openssl/err.h>

#include <array>

namespace corvqxia::crypto {

Error OpenSslError(std::string_view operation) {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return Error::New(fmt::format("{} failed", operation));
  std::array<char, 256> reason{};
  ERR_error_string_n(code, reason.data(), reason.size());
  return Error::New(fmt::format("{} failed: {}", operation, reason.data()));
}

}  // namespace corvqxia::crypto
