#pragma once

// Key2, the machine-bound key: it encrypts the device's private key ("private.key") and decrypts
// the master key that the identity cloud sends. It is derived from the machine's facts (version 1
// or 2), taken ready-made from the key file "k2", or, when the machine cannot be identified, made
// at random for the life of the process.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "lib/crypto/key2_info.h"
#include "lib/crypto/secret_bytes.h"
#include "lib/system/system_uuid.h"
#include "lib/utils/error.h"

namespace corvqxia::crypto {

// The size of the version 2 salt.
inline constexpr std::size_t kKey2SaltSize = 32;

// A key file record of version 2 with a new random salt: the key2 it gives is derived from the
// system volume's UUID and that salt, so it is bound to this machine and to this record. Init
// makes one for the life of the process when there is no key file; an installation saves one, so
// that key2 stays the same from one start to the next.
Result<Key2Info> NewKey2Info();

// Written by Init during start-up and only read afterwards, so it takes no lock.
class Key2Manager {
 public:
  Key2Manager(std::shared_ptr<const system::ISystemUuid> systemMgr, std::string privateKeyPath,
              std::string key2Path);

  // Loads the key file when there is one (its failure is returned). Otherwise chooses version 2
  // with a new random salt, or the random fallback key2 when the hardware identifiers cannot be
  // read or the random source fails. Never writes the key file.
  Error Init();
  // Reads the key file into a fresh Key2Info and takes it when that succeeds.
  Error LoadFromFile();

  // Key2: the key file's body when present, else derived anew from the system volume's UUID at
  // every call (version 2 when the version is above 1, else version 1).
  Result<SecretBytes> GetKey2() const;

  // Encrypts `text` with key2 into "private.key" (replaced whole or not at all, mode 0600).
  Error SetPrivateKey(std::string_view text) const;
  // The plain text of "private.key".
  Result<SecretBytes> GetPrivateKey() const;

  const Key2Info& info() const { return info_; }

 private:
  // genFallbackKey2: Body := the fallback derivation over a random UUID.
  Error genFallbackKey2();

  std::shared_ptr<const system::ISystemUuid> systemMgr_;
  std::string privateKeyPath_;
  std::string key2Path_;
  Key2Info info_;
};

// A Key2Manager over `systemMgr` with the data folder's "private.key" and "k2".
Result<std::unique_ptr<Key2Manager>> NewKey2Manager(
    std::shared_ptr<const system::ISystemUuid> systemMgr);

// The process-wide Key2Manager, installed once while the process initialises, before any of the
// operations below runs; it lives until the process ends.
void SetProcessKey2Manager(std::unique_ptr<Key2Manager> manager);
// The process-wide Key2Manager; none before SetProcessKey2Manager.
Key2Manager* ProcessKey2Manager();

// The process-wide Key2Manager's operations; each fails with "key2 manager is not set up" before
// SetProcessKey2Manager.
Error Init();
Result<SecretBytes> GetKey2();
Error SetPrivateKey(std::string_view text);
Result<SecretBytes> GetPrivateKey();

}  // namespace corvqxia::crypto
