#include "tools/provision/provision.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "lib/crypto/key2_manager.h"
#include "lib/crypto/master_key.h"
#include "lib/crypto/random.h"
#include "lib/crypto/rsa_key.h"
#include "lib/device_uuid/device_uuid.h"
#include "lib/platform/emulated/machine_init.h"
#include "lib/platform/file.h"
#include "lib/platform/machine.h"
#include "lib/platform/machine_kind.h"
#include "lib/runtime/config_manager.h"
#include "lib/runtime/files.h"
#include "lib/system/manager.h"
#include "lib/updater/config_updater.h"
#include "lib/updater/provision.h"
#include "lib/websocket/connection.h"
#include "lib/websocket/url.h"

namespace corvqxia::tools::provision {
namespace {

// The master key seals the random key with AES-256.
constexpr std::size_t kMasterKeySize = 32;
// The current format of the device signature (the migration raises 0 to it).
constexpr std::int64_t kSignatureVersion = 1;
constexpr int kFileMode = 0600;
// The data folder and its subfolders are the agent's own.
constexpr int kFolderMode = 0700;

// The files of an installation; any of them in the data folder means the agent is installed.
constexpr std::string_view kInstallationFiles[] = {"tenant",
                                                   "domain",
                                                   "k2",
                                                   "private.key",
                                                   runtime::kDeviceStatusFile,
                                                   device_uuid::kSignatureFileName,
                                                   "config_version",
                                                   "random.db",
                                                   "randomdb_version"};

// The form of the device identity the agent presents: a UUID in its 36-character text form, the
// firmware's or its hash with the custom prefix. Only its length counts towards the limits.
constexpr char kDeviceIdentityForm[] = "00000000-0000-0000-0000-000000000000";

// A host name or address, with an optional port, as the agent puts it into its "wss://" URL.
bool IsHostPort(const std::string& domain) {
  const bool printable = std::all_of(domain.begin(), domain.end(),
                                     [](unsigned char c) { return c > 0x20 && c < 0x7F; });
  if (!printable) return false;
  Result<websocket::Url> url = websocket::ParseUrl("wss://" + domain);
  // A user, a path or a query makes the URL's authority differ from the domain.
  return url.ok() && url->Authority() == domain;
}

// Makes the machine of `options` (checked) the process's, as the agent will at start-up.
platform::MachineSettings SelectMachine(const ProvisionOptions& options) {
  platform::MachineSettings machine;
  machine.kind = *platform::ParseMachineKind(options.machine);
  if (machine.kind == platform::MachineKind::kNative) {
    machine.admin_group =
        options.admin_group.empty() ? platform::DefaultAdminGroup() : options.admin_group;
  }
  platform::SelectMachine(machine);
  return machine;
}

Error WriteDataFile(std::string_view name, std::string_view content) {
  Result<std::string> path = runtime::GetDataFolder(name);
  if (!path.ok()) return path.error();
  return runtime::WriteFile(*path, content, kFileMode);
}

// The data folder with its log folder; an existing installation is removed, whole, only when
// `force`.
Error PrepareDataFolder(bool force) {
  Result<std::string> folder = runtime::GetDataFolder();
  if (!folder.ok()) return folder.error();
  for (std::string_view name : kInstallationFiles) {
    Result<bool> exists = platform::PathExists(platform::JoinPath(*folder, std::string(name)));
    if (!exists.ok()) return exists.error();
    if (!*exists) continue;
    if (!force) {
      return Error::New(fmt::format(
          "the agent is already installed in {} (it holds \"{}\"); give --force to replace it",
          *folder, name));
    }
    RETURN_IF_ERROR(platform::RemoveAll(*folder));
    break;
  }
  // "data" is the verifier database's folder. It is not encrypted by the file system (the emulated
  // machine has no service account to encrypt it for), so the agent protects the database itself.
  for (const std::string& path :
       {platform::JoinPath(*folder, "log"), platform::JoinPath(*folder, "data")}) {
    RETURN_IF_ERROR(platform::CreateDirectories(path));
    RETURN_IF_ERROR(platform::SetPermissions(path, kFolderMode));
  }
  RETURN_IF_ERROR(platform::SetPermissions(*folder, kFolderMode));
  return runtime::SetConfig(runtime::kFileProtectionConfig, "agent");
}

// Saves a key file of version 2 with a new salt and loads it as the agent does.
Result<std::unique_ptr<crypto::Key2Manager>> InstallKey2() {
  Result<crypto::Key2Info> info = crypto::NewKey2Info();
  if (!info.ok()) return info.error();
  Result<std::string> path = runtime::GetDataFolder("k2");
  if (!path.ok()) return path.error();
  RETURN_IF_ERROR(info->SaveToFile(*path));
  Result<std::unique_ptr<crypto::Key2Manager>> key2 =
      crypto::NewKey2Manager(std::make_shared<system::Manager>());
  if (!key2.ok()) return key2.error();
  RETURN_IF_ERROR((*key2)->Init());
  return key2;
}

Result<device_uuid::DeviceSignature> InstallSignature() {
  Result<device_uuid::DeviceSignature> signature =
      device_uuid::CollectDeviceSignature(kSignatureVersion);
  if (!signature.ok()) return Error::Wrap("collecting the device signature", signature.error());
  Result<std::string> path = runtime::GetDataFolder(device_uuid::kSignatureFileName);
  if (!path.ok()) return path.error();
  RETURN_IF_ERROR(device_uuid::SaveToFile(*path, *signature));
  return signature;
}

// random.db with a new random key sealed by a new master key; the master key as the identity
// cloud will send it.
Result<std::string> InstallRandomDb(const crypto::Key2Manager& key2) {
  Result<crypto::SecretBytes> master = crypto::CreateKey(kMasterKeySize);
  if (!master.ok()) return master.error();
  RETURN_IF_ERROR(updater::ProvisionRandomDb(*master));
  return crypto::EncryptMasterKey(*master, key2);
}

}  // namespace

Error CheckOptions(const ProvisionOptions& options) {
  if (options.tenant.empty()) return Error::New("no tenant: give --tenant with the tenant's id");
  if (options.domain.empty()) {
    return Error::New("no domain: give --domain with the identity cloud's HOST:PORT");
  }
  if (!IsHostPort(options.domain)) {
    return Error::New(fmt::format(
        "bad domain \"{}\": give the identity cloud's HOST:PORT, without scheme or path",
        options.domain));
  }
  // Refused here, since the agent could never send them.
  RETURN_IF_ERROR(
      websocket::CheckConnectionSettings(kDeviceIdentityForm, options.tenant, options.domain));
  if (options.status.empty()) return Error::New("no status: give --status or leave it out");
  if (Result<platform::MachineKind> kind = platform::ParseMachineKind(options.machine);
      !kind.ok()) {
    return Error::New(fmt::format("bad machine: {}; give --machine native or --machine emulated",
                                  kind.error().Message()));
  }
  return Error();
}

Result<EnrolmentRecord> Provision(const ProvisionOptions& options) {
  RETURN_IF_ERROR(CheckOptions(options));
  const platform::MachineSettings machine = SelectMachine(options);
  RETURN_IF_ERROR(
      machine.kind == platform::MachineKind::kNative
          ? platform::CreateDirectories(platform::JoinPath(platform::MachineRoot(), "ProgramData"))
          : platform::emulated::InitMachine());
  RETURN_IF_ERROR(PrepareDataFolder(options.force));
  RETURN_IF_ERROR(
      runtime::SetConfig(runtime::kMachineConfig, std::string(MachineKindName(machine.kind))));
  if (machine.kind == platform::MachineKind::kNative) {
    RETURN_IF_ERROR(runtime::SetConfig(runtime::kAdminGroupConfig, machine.admin_group));
  }
  RETURN_IF_ERROR(WriteDataFile("tenant", options.tenant));
  RETURN_IF_ERROR(WriteDataFile("domain", options.domain));

  Result<std::unique_ptr<crypto::Key2Manager>> key2 = InstallKey2();
  if (!key2.ok()) return Error::Wrap("installing key2", key2.error());
  Result<crypto::RsaKeyPair> device_key = crypto::GenerateRsaKeyPair();
  if (!device_key.ok()) return device_key.error();
  RETURN_IF_ERROR((*key2)->SetPrivateKey(crypto::AsText(device_key->private_key)));

  Result<device_uuid::DeviceSignature> signature = InstallSignature();
  if (!signature.ok()) return signature.error();
  RETURN_IF_ERROR(updater::ConfigUpdater().SetVersion(updater::ConfigUpdater::kCurrentVersion));
  Result<std::string> device_meta_key = InstallRandomDb(**key2);
  if (!device_meta_key.ok()) return Error::Wrap("installing random.db", device_meta_key.error());
  // Last, so that only a complete installation carries a status.
  RETURN_IF_ERROR(WriteDataFile(runtime::kDeviceStatusFile, options.status));

  return EnrolmentRecord{.tenant = options.tenant,
                         .device_uuid = std::move(signature->BiosUuid),
                         .public_key = std::move(device_key->public_key_pem),
                         .device_meta_key = std::move(*device_meta_key)};
}

}  // namespace corvqxia::tools::provision
