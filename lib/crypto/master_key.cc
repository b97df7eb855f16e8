#include "lib/crypto/master_key.h"

#include <utility>
#include <vector>

#include "lib/crypto/base64.h"
#include "lib/crypto/encryption.h"
#include "lib/crypto/log.h"

namespace corvqxia::crypto {

Error MasterKeyHolder::DecryptMasterKey(std::string_view text, const Key2Manager& key2) {
  Result<SecretBytes> sealed = Base64Decode(text);
  if (!sealed.ok()) return sealed.error();
  Result<SecretBytes> key = key2.GetKey2();
  if (!key.ok()) return key.error();
  Result<SecretBytes> plain = Decrypt(*sealed, *key);
  if (!plain.ok()) return plain.error();
  MutexLock lock(mutex_);
  return master_.Set(*plain);
}

Result<std::unique_ptr<Protector>> MasterKeyHolder::MasterDecrypt(
    std::span<const std::uint8_t> data) {
  Result<SecretBytes> plain = decryptWithMaster(data);
  if (!plain.ok()) return plain.error();
  auto protector = std::make_unique<Protector>();
  RETURN_IF_ERROR(protector->Set(*plain));
  return protector;
}

Result<SecretBytes> MasterKeyHolder::decryptWithMaster(std::span<const std::uint8_t> data) {
  MutexLock lock(mutex_);
  // Without a master key this fails, and so does the decryption with its empty key.
  (void)master_.allowAccess();
  Result<SecretBytes> plain = Decrypt(data, master_.raw());
  if (master_.denyAccess()) Log().Error("Failed to protect master");
  return plain;
}

bool MasterKeyHolder::IsReady() {
  MutexLock lock(mutex_);
  return !master_.IsEmpty();
}

Result<std::string> EncryptMasterKey(std::span<const std::uint8_t> masterKey,
                                     const Key2Manager& key2) {
  Result<SecretBytes> key = key2.GetKey2();
  if (!key.ok()) return key.error();
  Result<std::vector<std::uint8_t>> sealed = Encrypt(masterKey, *key);
  if (!sealed.ok()) return sealed.error();
  return Base64Encode(*sealed);
}

MasterKeyHolder& ProcessMasterKey() {
  static MasterKeyHolder* const holder = new MasterKeyHolder();
  return *holder;
}

Error DecryptMasterKey(std::string_view text) {
  const Key2Manager* key2 = ProcessKey2Manager();
  if (!key2) return Error::New("key2 manager is not set up");
  return ProcessMasterKey().DecryptMasterKey(text, *key2);
}

Result<std::unique_ptr<Protector>> MasterDecrypt(std::span<const std::uint8_t> data) {
  return ProcessMasterKey().MasterDecrypt(data);
}

bool IsMasterKeyReady() { return ProcessMasterKey().IsReady(); }

}  // namespace corvqxia::crypto
