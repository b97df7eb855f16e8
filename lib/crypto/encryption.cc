#include "lib/crypto/encryption.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

#include "lib/crypto/openssl_error.h"
#include "lib/crypto/random.h"
#include "lib/utils/mutex.h"
#include "lib/utils/thread_annotations.h"

namespace corvqxia::crypto {
namespace {

// Nonces come from a buffer of random bytes refilled in one draw: one draw per nonce would cost
// more than sealing a short message. Every nonce is handed out once. A child process that does
// not run another program at once must not encrypt, as it would repeat the parent's nonces; the
// agent's children always do.
class NonceSource {
 public:
  Error Next(std::span<std::uint8_t, kNonceSize> nonce) {
    MutexLock lock(mutex_);
    if (used_ == pool_.size()) {
      RETURN_IF_ERROR(RandomBytes(pool_));
      used_ = 0;
    }
    std::copy_n(pool_.begin() + static_cast<std::ptrdiff_t>(used_), kNonceSize, nonce.begin());
    used_ += kNonceSize;
    return Error();
  }

 private:
  Mutex mutex_;
  std::array<std::uint8_t, 256 * kNonceSize> pool_ GUARDED_BY(mutex_){};
  std::size_t used_ GUARDED_BY(mutex_) = 256 * kNonceSize;
};

NonceSource& Nonces() {
  static NonceSource* const nonces = new NonceSource();
  return *nonces;
}

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// The AES-GCM implementation for the key's length, fetched once per process.
Result<const EVP_CIPHER*> GcmCipher(std::size_t key_size) {
  static const auto fetch = [](const char* name) {
    return EVP_CIPHER_fetch(nullptr, name, nullptr);
  };
  static EVP_CIPHER* const aes128 = fetch("AES-128-GCM");
  static EVP_CIPHER* const aes192 = fetch("AES-192-GCM");
  static EVP_CIPHER* const aes256 = fetch("AES-256-GCM");
  RETURN_IF_ERROR(CheckKeySize(key_size));
  const EVP_CIPHER* cipher = key_size == 16 ? aes128 : key_size == 24 ? aes192 : aes256;
  if (cipher == nullptr)
    return Error::Wrap("failed to new cipher", OpenSslError("EVP_CIPHER_fetch"));
  return cipher;
}

// A cipher context keyed for one message; freeing it wipes the key schedule.
Result<CipherContext> NewGcm(const EVP_CIPHER* cipher, std::span<const std::uint8_t> key,
                             const std::uint8_t* nonce, bool encrypt) {
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) return Error::Wrap("failed to new GCM", OpenSslError("EVP_CIPHER_CTX_new"));
  // The default nonce length of GCM is 12 bytes and its tag 16.
  if (EVP_CipherInit_ex2(context.get(), cipher, key.data(), nonce, encrypt ? 1 : 0, nullptr) != 1) {
    return Error::Wrap("failed to new GCM", OpenSslError("EVP_CipherInit_ex2"));
  }
  return context;
}

Error TooLong() { return Error::New("data too long"); }

Error AuthenticationFailed() {
  return Error::Wrap("failed to decrypt", Error::New("message authentication failed"));
}

}  // namespace

Error CheckKeySize(std::size_t key_size) {
  if (key_size == 16 || key_size == 24 || key_size == 32) return Error();
  return Error::Wrap("failed to new cipher",
                     Error::New(fmt::format("invalid key size {}", key_size)));
}

Result<std::vector<std::uint8_t>> Encrypt(std::span<const std::uint8_t> plain,
                                          std::span<const std::uint8_t> key) {
  if (plain.size() > INT_MAX - kTagSize) return TooLong();
  std::vector<std::uint8_t> sealed(kNonceSize + plain.size() + kTagSize);
  const std::span<std::uint8_t, kNonceSize> nonce(sealed.data(), kNonceSize);
  Result<const EVP_CIPHER*> cipher = GcmCipher(key.size());
  if (!cipher.ok()) return cipher.error();
  RETURN_IF_ERROR(Nonces().Next(nonce));
  Result<CipherContext> context = NewGcm(*cipher, key, nonce.data(), true);
  if (!context.ok()) return context.error();

  std::uint8_t* out = sealed.data() + kNonceSize;
  int length = 0;
  if (!plain.empty() && EVP_EncryptUpdate(context->get(), out, &length, plain.data(),
                                          static_cast<int>(plain.size())) != 1) {
    return OpenSslError("AES-GCM seal");
  }
  int final_length = 0;
  if (EVP_EncryptFinal_ex(context->get(), out + length, &final_length) != 1 ||
      EVP_CIPHER_CTX_ctrl(context->get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + plain.size()) !=
          1) {
    return OpenSslError("AES-GCM seal");
  }
  return sealed;
}

Result<SecretBytes> Decrypt(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key) {
  Result<const EVP_CIPHER*> cipher = GcmCipher(key.size());
  if (!cipher.ok()) return cipher.error();
  if (data.size() < kNonceSize) {
    return Error::Wrap("failed to decrypt", Error::New("data shorter than the nonce"));
  }
  if (data.size() < kNonceSize + kTagSize) return AuthenticationFailed();
  if (data.size() > INT_MAX) return TooLong();
  Result<CipherContext> context = NewGcm(*cipher, key, data.data(), false);
  if (!context.ok()) return context.error();

  const std::span<const std::uint8_t> sealed =
      data.subspan(kNonceSize, data.size() - kNonceSize - kTagSize);
  std::array<std::uint8_t, kTagSize> tag{};
  std::copy_n(data.end() - kTagSize, kTagSize, tag.begin());
  SecretBytes plain(sealed.size());
  int length = 0;
  int final_length = 0;
  const bool opened =
      (sealed.empty() || EVP_DecryptUpdate(context->get(), plain.data(), &length, sealed.data(),
                                           static_cast<int>(sealed.size())) == 1) &&
      EVP_CIPHER_CTX_ctrl(context->get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context->get(), plain.data() + length, &final_length) == 1;
  if (!opened) {
    ERR_clear_error();
    return AuthenticationFailed();
  }
  return plain;
}

}  // namespace corvqxia::crypto
