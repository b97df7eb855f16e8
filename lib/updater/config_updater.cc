#include "lib/updater/config_updater.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <string_view>

#include "lib/crypto/file_encryption.h"
#include "lib/crypto/key2_info.h"
#include "lib/crypto/key2_manager.h"
#include "lib/device_uuid/signature.h"
#include "lib/platform/file.h"
#include "lib/platform/machine_kind.h"
#include "lib/runtime/config_manager.h"
#include "lib/runtime/files.h"
#include "lib/updater/log.h"

namespace corvqxia::updater {

namespace {

constexpr char kConfigVersionFile[] = "config_version";
constexpr char kOldKey2File[] = "key2";
constexpr char kKey2File[] = "k2";
constexpr char kPrivateKeyFile[] = "private.key";
constexpr char kDataSubfolder[] = "data";
constexpr char kDeviceSignatureFile[] = "device_signature";
constexpr int kDataFolderMode = 0755;

// Whether `content` is text, as the old layout's private key (Base64 or PEM lines) is. An
// encrypted key file starts with a random nonce and ends with an authentication tag, 28 random
// bytes that are all printable only by a chance too small to matter.
bool isPlainText(std::string_view content) {
  return !content.empty() && std::all_of(content.begin(), content.end(), [](char c) {
    return (c >= 0x20 && c < 0x7f) || c == '\n' || c == '\r' || c == '\t';
  });
}

}  // namespace

ConfigUpdater::ConfigUpdater()
    : ConfigUpdater(ConfigUpdaterDeps{.setPrivateKey = crypto::SetPrivateKey,
                                      .isEncrypted = crypto::IsEncrypted}) {}

ConfigUpdater::ConfigUpdater(ConfigUpdaterDeps deps) : deps_(std::move(deps)) {
  addStep("Updater_1_2", [this] { return Updater_1_2(); });
  addStep("Updater_2_3", [this] { return Updater_2_3(); });
  addStep("Updater_3_4", [this] { return Updater_3_4(); });
  addStep("Updater_4_5", [this] { return Updater_4_5(); });
  addStep("Updater_5_6", [this] { return Updater_5_6(); });
}

std::vector<UpdaterEdge> ConfigUpdater::getEdges() const {
  return {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}};
}

Result<int> ConfigUpdater::getFromVersion() const {
  return getVersionFromDataFile(kConfigVersionFile, nullptr);
}

Error ConfigUpdater::SetVersion(int version) const {
  return setVersionToDataFile(kConfigVersionFile, version);
}

Error ConfigUpdater::Updater_1_2() {
  Log().Info("Do Updater_1_2");
  return Error();
}

Error ConfigUpdater::Updater_2_3() {
  Log().Info("Do Updater_2_3");
  ASSIGN_OR_RETURN(std::string oldKey2, runtime::GetDataFolder(kOldKey2File));
  ASSIGN_OR_RETURN(std::string key2, runtime::GetDataFolder(kKey2File));
  ASSIGN_OR_RETURN(bool oldExists, platform::PathExists(oldKey2));
  ASSIGN_OR_RETURN(bool moved, platform::PathExists(key2));
  // After an interrupted run "key2" is already "k2".
  if (oldExists || !moved) RETURN_IF_ERROR(platform::Rename(oldKey2, key2));

  ASSIGN_OR_RETURN(std::string privateKeyPath, runtime::GetDataFolder(kPrivateKeyFile));
  ASSIGN_OR_RETURN(std::string privateKey, platform::ReadFile(privateKeyPath));
  // Only the old layout's plain text is stored again. Anything else was stored through key2 by an
  // earlier run, under whatever key file format came later (the key file may no longer be the
  // one this step knows): encrypting it again would bury the key for good.
  Error err;
  if (isPlainText(privateKey)) {
    err = deps_.setPrivateKey(privateKey);
  } else {
    Log().Info("private.key is already encrypted");
  }
  OPENSSL_cleanse(privateKey.data(), privateKey.size());
  return err;
}

Error ConfigUpdater::Updater_3_4() {
  Log().Info("Do Updater_3_4");
  // The native machine's file system encrypts nothing for the agent: it protects its files itself.
  if (platform::OnNativeMachine()) {
    return runtime::SetConfig(runtime::kFileProtectionConfig, "agent");
  }
  ASSIGN_OR_RETURN(std::string data, runtime::GetDataFolder(kDataSubfolder));
  ASSIGN_OR_RETURN(bool encrypted, deps_.isEncrypted(data));
  return runtime::SetConfig(runtime::kFileProtectionConfig, encrypted ? "system" : "agent");
}

Error ConfigUpdater::Updater_4_5() {
  Log().Info("Do Updater_4_5");
  ASSIGN_OR_RETURN(std::string path, runtime::GetDataFolder(kDeviceSignatureFile));
  ASSIGN_OR_RETURN(device_uuid::DeviceSignature signature, device_uuid::LoadFromFile(path));
  // A signature with a version is this step's finished work or newer: it stays as it is.
  if (signature.Version != 0) return Error();
  signature.Version = 1;
  return device_uuid::SaveToFile(path, signature);
}

Error ConfigUpdater::Updater_5_6() {
  Log().Info("Do Updater_5_6");
  Result<std::string> folder = runtime::GetDataFolder();
  if (!folder.ok()) {
    Log().Error("GetDataFolder failed ({})", folder.error());
    return folder.error();
  }
  if (Error err = runtime::SetFilePermForCredProvider(*folder, kDataFolderMode); !err.ok()) {
    Log().Error("Failed to change data folder to proper permission: {}", err);
    return err;
  }
  const std::string key2Path = platform::JoinPath(*folder, kKey2File);
  crypto::Key2Info info;
  info.Version = 1;
  Result<bool> exists = platform::PathExists(key2Path);
  if (!exists.ok() || *exists) {
    Result<std::string> body = platform::ReadFile(key2Path);
    if (!body.ok()) {
      Log().Error("read {} failed ({})", key2Path, body.error());
      return body.error();
    }
    // A key file record written by an interrupted run is kept: wrapping it again would make its
    // text the key.
    crypto::Key2Info written;
    const bool wrapped = crypto::DecodeJson(*body, written).ok();
    if (!wrapped) info.Body.assign(body->begin(), body->end());
    OPENSSL_cleanse(body->data(), body->size());
    if (wrapped) return Error();
  }
  if (Error err = info.SaveToFile(key2Path); !err.ok()) {
    Log().Error("key2 info SaveToFile ({})", err);
    return err;
  }
  return Error();
}

}  // namespace corvqxia::updater
