#include "lib/srp/hash.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <algorithm>

namespace corvqxia::srp {

Hasher::Hasher() : ctx_(EVP_MD_CTX_new()) {
  failed_ = ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1;
}

Hasher::~Hasher() { EVP_MD_CTX_free(ctx_); }

Hasher& Hasher::Add(std::span<const std::uint8_t> bytes) {
  if (!failed_) failed_ = EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1;
  return *this;
}

Hasher& Hasher::Add(const Number& number) {
  return AddPadded(number, static_cast<std::size_t>(BN_num_bytes(number.get())));
}

Hasher& Hasher::AddPadded(const Number& number, std::size_t size) {
  std::vector<std::uint8_t> bytes(
      std::max(size, static_cast<std::size_t>(BN_num_bytes(number.get()))));
  BN_bn2binpad(number.get(), bytes.data(), static_cast<int>(bytes.size()));
  Add(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return *this;
}

Result<std::vector<std::uint8_t>> Hasher::Finish() {
  std::vector<std::uint8_t> digest(kHashSize);
  unsigned int size = 0;
  if (failed_ || EVP_DigestFinal_ex(ctx_, digest.data(), &size) != 1 || size != kHashSize) {
    ERR_clear_error();
    return Error::New("SHA-256 failed");
  }
  return digest;
}

}  // namespace corvqxia::srp
