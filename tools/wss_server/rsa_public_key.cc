#include "tools/wss_server/rsa_public_key.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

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

}  // namespace corvqxia::tools::wss
