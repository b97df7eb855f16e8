#pragma once

// The master key: sent by the identity cloud encrypted with key2, held only in memory in a
// Protector, and used to open the secrets encrypted with it (the random key of random.db).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "lib/crypto/key2_manager.h"
#include "lib/crypto/protector.h"
#include "lib/utils/error.h"
#include "lib/utils/mutex.h"
#include "lib/utils/thread_annotations.h"

namespace corvqxia::crypto {

// Replacing the master key and reading it exclude each other under one lock.
class MasterKeyHolder {
 public:
  // Decodes the Base64 `text`, decrypts it with `key2`'s key and holds the result, replacing the
  // master key held so far. Any failure is returned and leaves the master key as it was.
  Error DecryptMasterKey(std::string_view text, const Key2Manager& key2);

  // The plain data of `data`, encrypted with the master key, in a new Protector. Without a
  // master key this fails with "failed to new cipher (...)".
  Result<std::unique_ptr<Protector>> MasterDecrypt(std::span<const std::uint8_t> data);

  // True once a master key is held.
  bool IsReady();

 private:
  Result<SecretBytes> decryptWithMaster(std::span<const std::uint8_t> data);

  Mutex mutex_;
  Protector master_ GUARDED_BY(mutex_);
};

// The text DecryptMasterKey accepts for `masterKey`: the Base64 of `masterKey` encrypted with
// `key2`'s key. The identity cloud sends it as the device's master key; an installation makes it.
Result<std::string> EncryptMasterKey(std::span<const std::uint8_t> masterKey,
                                     const Key2Manager& key2);

// The process-wide master key, empty until the first master-key message; lives until the process
// ends.
MasterKeyHolder& ProcessMasterKey();

// ProcessMasterKey's operations; DecryptMasterKey uses the process-wide Key2Manager.
Error DecryptMasterKey(std::string_view text);
Result<std::unique_ptr<Protector>> MasterDecrypt(std::span<const std::uint8_t> data);
bool IsMasterKeyReady();

}  // namespace corvqxia::crypto
