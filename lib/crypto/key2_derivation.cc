#include "lib/crypto/key2_derivation.h"

#include <openssl/evp.h>

#include <initializer_list>
#include <memory>

#include "lib/crypto/openssl_error.h"

namespace corvqxia::crypto {
namespace {

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

Result<SecretBytes> Digest(const EVP_MD* md,
                           std::initializer_list<std::span<const std::uint8_t>> parts) {
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex2(context.get(), md, nullptr) != 1) {
    return OpenSslError("digest");
  }
  for (const auto& part : parts) {
    if (EVP_DigestUpdate(context.get(), part.data(), part.size()) != 1) {
      return OpenSslError("digest");
    }
  }
  SecretBytes digest(static_cast<std::size_t>(EVP_MD_get_size(md)));
  if (EVP_DigestFinal_ex(context.get(), digest.data(), nullptr) != 1) {
    return OpenSslError("digest");
  }
  return digest;
}

}  // namespace

Result<SecretBytes> DeriveKey2V1(std::string_view volume_uuid) {
  return Digest(EVP_md5(), {AsBytes(kKey2Prefix), AsBytes(volume_uuid), AsBytes(kKey2Suffix)});
}

Result<SecretBytes> DeriveKey2V2(std::string_view volume_uuid, std::span<const std::uint8_t> salt) {
  return Digest(EVP_sha256(),
                {AsBytes(kKey2Prefix), AsBytes(volume_uuid), salt, AsBytes(kKey2Suffix)});
}

Result<SecretBytes> DeriveFallbackKey2(std::string_view uuid_text) {
  return Digest(EVP_sha256(), {AsBytes(kKey2Prefix), AsBytes(uuid_text), AsBytes(kKey2Suffix)});
}

}  // namespace corvqxia::crypto
