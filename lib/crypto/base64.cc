#include "lib/crypto/base64.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <climits>

namespace corvqxia::crypto {
namespace {

bool IsBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

Error IllegalByteAt(std::size_t offset) {
  return Error::New(fmt::format("illegal base64 data at input byte {}", offset));
}

}  // namespace

void Base64EncodeTo(std::span<const std::uint8_t> in, std::span<char> out) {
  assert(out.size() == Base64EncodedSize(in.size()));
  if (in.empty()) return;
  // EVP_EncodeBlock ends its output with a zero. Everything but the last group is encoded in
  // place (its zero lands where the last group goes); the last group goes through a small buffer.
  const std::size_t head = (in.size() - 1) / 3 * 3;
  auto* text = reinterpret_cast<unsigned char*>(out.data());
  EVP_EncodeBlock(text, in.data(), static_cast<int>(head));
  std::array<unsigned char, 5> last{};
  EVP_EncodeBlock(last.data(), in.data() + head, static_cast<int>(in.size() - head));
  std::copy_n(last.begin(), 4, text + head / 3 * 4);
  OPENSSL_cleanse(last.data(), last.size());
}

std::string Base64Encode(std::span<const std::uint8_t> in) {
  std::string text(Base64EncodedSize(in.size()), '\0');
  Base64EncodeTo(in, text);
  return text;
}

Result<SecretBytes> Base64Decode(std::string_view text) {
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  const std::size_t body = text.size() - padding;
  for (std::size_t i = 0; i < body; ++i) {
    if (!IsBase64Character(text[i])) return IllegalByteAt(i);
  }
  if (text.size() % 4 != 0) return IllegalByteAt(text.size() - text.size() % 4);
  if (text.size() > INT_MAX) return Error::New("base64 text too long");
  SecretBytes bytes(text.size() / 4 * 3);
  if (text.empty()) return bytes;
  const int decoded =
      EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
  if (decoded < 0) return IllegalByteAt(0);
  bytes.resize(static_cast<std::size_t>(decoded) - padding);
  return bytes;
}

}  // namespace corvqxia::crypto
