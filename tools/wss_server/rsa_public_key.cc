#include "tools/wss_server/rsa_public_key.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

#include "lib/crypto/openssl_error.h"

namespace corvqxia::tools::wss {

void RsaPublicKey::Deleter::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

Result<RsaPublicKey> RsaPublicKey::FromPem(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = bio != nullptr ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  ERR_clear_error();
  if (key == nullptr) return Error::New("not a PEM public key");
  if (EVP_PKEY_is_a(key, "RSA") != 1) {
    EVP_PKEY_free(key);
    return Error::New("not an RSA public key");
  }
  return RsaPublicKey(key);
}

bool RsaPublicKey::VerifySha256(std::string_view data, std::string_view signature) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* key_ctx = nullptr;
  const bool valid =
      ctx != nullptr &&
      EVP_DigestVerifyInit(ctx, &key_ctx, EVP_sha256(), nullptr, key_.get()) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(key_ctx, RSA_PKCS1_PADDING) == 1 &&
      EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  ERR_clear_error();  // a failed check leaves its reasons queued
  return valid;
}

Result<std::vector<std::uint8_t>> RsaPublicKey::EncryptOaepSha256(
    std::span<const std::uint8_t> plain) const {
  const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new(key_.get(), nullptr), EVP_PKEY_CTX_free);
  std::size_t size = 0;
  if (ctx == nullptr || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &size, plain.data(), plain.size()) != 1) {
    return crypto::OpenSslError("RSA-OAEP setup");
  }
  std::vector<std::uint8_t> encrypted(size);
  if (EVP_PKEY_encrypt(ctx.get(), encrypted.data(), &size, plain.data(), plain.size()) != 1) {
    return crypto::OpenSslError("RSA-OAEP encryption");
  }
  encrypted.resize(size);
  return encrypted;
}

}  // namespace corvqxia::tools::wss
