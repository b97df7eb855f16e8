#include "lib/crypto/rsa_key.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <span>
#include <utility>

#include "lib/crypto/base64.h"
#include "lib/crypto/openssl_error.h"

namespace corvqxia::crypto {
namespace {

struct OpenSslDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(OSSL_ENCODER_CTX* ctx) const { OSSL_ENCODER_CTX_free(ctx); }
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// The private key as Base64 of its DER RSAPrivateKey ("type-specific" is PKCS#1 for RSA). The DER
// bytes are wiped once encoded.
Result<SecretBytes> EncodePrivateKey(EVP_PKEY* key) {
  const std::unique_ptr<OSSL_ENCODER_CTX, OpenSslDeleter> encoder(OSSL_ENCODER_CTX_new_for_pkey(
      key, OSSL_KEYMGMT_SELECT_KEYPAIR, "DER", "type-specific", nullptr));
  if (!encoder) return OpenSslError("making a PKCS#1 encoder");
  unsigned char* der = nullptr;
  std::size_t der_length = 0;
  if (OSSL_ENCODER_to_data(encoder.get(), &der, &der_length) != 1) {
    return OpenSslError("encoding the private key");
  }
  SecretBytes text(Base64EncodedSize(der_length));
  Base64EncodeTo(std::span<const std::uint8_t>(der, der_length),
                 std::span<char>(reinterpret_cast<char*>(text.data()), text.size()));
  OPENSSL_clear_free(der, der_length);
  return text;
}

Result<std::string> EncodePublicKey(EVP_PKEY* key) {
  const std::unique_ptr<BIO, OpenSslDeleter> pem(BIO_new(BIO_s_mem()));
  if (!pem || PEM_write_bio_PUBKEY(pem.get(), key) != 1) {
    return OpenSslError("writing the public key");
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(pem.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

Result<RsaKeyPair> GenerateRsaKeyPair(unsigned bits) {
  const std::unique_ptr<EVP_PKEY, OpenSslDeleter> key(EVP_RSA_gen(bits));
  if (!key) return OpenSslError("generating an RSA key");
  Result<SecretBytes> private_key = EncodePrivateKey(key.get());
  if (!private_key.ok()) return private_key.error();
  Result<std::string> public_key = EncodePublicKey(key.get());
  if (!public_key.ok()) return public_key.error();
  return RsaKeyPair{std::move(*private_key), std::move(*public_key)};
}

}  // namespace corvqxia::crypto
