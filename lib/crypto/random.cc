#include "lib/crypto/random.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <climits>

#include "lib/crypto/openssl_error.h"

namespace corvqxia::crypto {

Error RandomBytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const std::size_t chunk = std::min<std::size_t>(out.size(), INT_MAX);
    if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) {
      return OpenSslError("random source");
    }
    out = out.subspan(chunk);
  }
  return Error();
}

Result<SecretBytes> CreateKey(std::size_t size) {
  SecretBytes key(size);
  RETURN_IF_ERROR(RandomBytes(key));
  return key;
}

Error NewRandomUuid(std::span<char, 36> text) {
  std::array<std::uint8_t, 16> uuid{};
  RETURN_IF_ERROR(RandomBytes(uuid));
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);  // version 4
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kDigits[] = "0123456789abcdef";
  std::size_t at = 0;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
    text[at++] = kDigits[uuid[i] >> 4];
    text[at++] = kDigits[uuid[i] & 0x0F];
  }
  OPENSSL_cleanse(uuid.data(), uuid.size());
  return Error();
}

}  // namespace corvqxia::crypto
