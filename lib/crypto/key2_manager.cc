#include "lib/crypto/key2_manager.h"

#include <openssl/crypto.h>

#include <array>
#include <atomic>
#include <utility>

#include "lib/crypto/encryption.h"
#include "lib/crypto/key2_derivation.h"
#include "lib/crypto/log.h"
#include "lib/crypto/random.h"
#include "lib/platform/file.h"
#include "lib/runtime/files.h"

namespace corvqxia::crypto {

Key2Manager::Key2Manager(std::shared_ptr<const system::ISystemUuid> systemMgr,
                         std::string privateKeyPath, std::string key2Path)
    : systemMgr_(std::move(systemMgr)),
      privateKeyPath_(std::move(privateKeyPath)),
      key2Path_(std::move(key2Path)) {}

Error Key2Manager::Init() {
  ASSIGN_OR_RETURN(bool exists, platform::PathExists(key2Path_));
  if (exists) return LoadFromFile();

  info_.Version = 2;
  // The identifiers themselves are not used: a machine whose hardware cannot be identified gets
  // a key2 that does not depend on it.
  if (Result<system::HardwareIdInfo> ids = systemMgr_->HwIdInfo(); !ids.ok()) {
    Log().Error("HwIdInfo failed, {}", ids.error());
    return genFallbackKey2();
  }
  Result<Key2Info> salted = NewKey2Info();
  if (!salted.ok()) {
    Log().Error("fallback to random gen key2, {}", salted.error());
    return genFallbackKey2();
  }
  info_ = std::move(*salted);
  return Error();
}

Error Key2Manager::genFallbackKey2() {
  std::array<char, 36> uuid{};
  if (Error error = NewRandomUuid(uuid)) return Error::Wrap("unable to make a random UUID", error);
  Result<SecretBytes> key2 = DeriveFallbackKey2({uuid.data(), uuid.size()});
  OPENSSL_cleanse(uuid.data(), uuid.size());
  if (!key2.ok()) return key2.error();
  info_.Body = std::move(*key2);
  return Error();
}

Error Key2Manager::LoadFromFile() {
  Key2Info info;
  RETURN_IF_ERROR(info.LoadFromFile(key2Path_));
  info_ = std::move(info);
  return Error();
}

Result<SecretBytes> Key2Manager::GetKey2() const {
  if (!info_.Body.empty()) return info_.Body;
  Result<std::string> volume = systemMgr_->GetSystemVolumeUuid();
  if (!volume.ok()) {
    Log().Error("GetSystemVolumeUuid failed, {}", volume.error());
    return volume.error();
  }
  return info_.Version > 1 ? DeriveKey2V2(*volume, info_.Salt) : DeriveKey2V1(*volume);
}

Error Key2Manager::SetPrivateKey(std::string_view text) const {
  ASSIGN_OR_RETURN(SecretBytes key2, GetKey2());
  ASSIGN_OR_RETURN(std::vector<std::uint8_t> sealed, Encrypt(AsBytes(text), key2));
  return runtime::WriteFile(privateKeyPath_, AsText(sealed), 0600);
}

Result<SecretBytes> Key2Manager::GetPrivateKey() const {
  ASSIGN_OR_RETURN(std::string sealed, platform::ReadFile(privateKeyPath_));
  ASSIGN_OR_RETURN(SecretBytes key2, GetKey2());
  return Decrypt(AsBytes(sealed), key2);
}

Result<Key2Info> NewKey2Info() {
  ASSIGN_OR_RETURN(SecretBytes salt, CreateKey(kKey2SaltSize));
  Key2Info info;
  info.Version = 2;
  info.Salt = std::move(salt);
  return info;
}

Result<std::unique_ptr<Key2Manager>> NewKey2Manager(
    std::shared_ptr<const system::ISystemUuid> systemMgr) {
  ASSIGN_OR_RETURN(std::string privateKeyPath, runtime::GetDataFolder("private.key"));
  ASSIGN_OR_RETURN(std::string key2Path, runtime::GetDataFolder("k2"));
  return std::make_unique<Key2Manager>(std::move(systemMgr), std::move(privateKeyPath),
                                       std::move(key2Path));
}

namespace {

std::atomic<Key2Manager*>& ProcessManager() {
  static std::atomic<Key2Manager*> manager{nullptr};
  return manager;
}

Error NotSetUp() { return Error::New("key2 manager is not set up"); }

}  // namespace

void SetProcessKey2Manager(std::unique_ptr<Key2Manager> manager) {
  delete ProcessManager().exchange(manager.release());
}

Key2Manager* ProcessKey2Manager() { return ProcessManager().load(); }

Error Init() {
  Key2Manager* manager = ProcessKey2Manager();
  return manager ? manager->Init() : NotSetUp();
}

Result<SecretBytes> GetKey2() {
  Key2Manager* manager = ProcessKey2Manager();
  if (!manager) return NotSetUp();
  return manager->GetKey2();
}

Error SetPrivateKey(std::string_view text) {
  Key2Manager* manager = ProcessKey2Manager();
  return manager ? manager->SetPrivateKey(text) : NotSetUp();
}

Result<SecretBytes> GetPrivateKey() {
  Key2Manager* manager = ProcessKey2Manager();
  if (!manager) return NotSetUp();
  return manager->GetPrivateKey();
}

}  // namespace corvqxia::crypto
