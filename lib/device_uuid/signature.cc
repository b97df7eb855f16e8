#include "lib/device_uuid/signature.h"

#include <optional>
#include <utility>

#include "lib/platform/file.h"
#include "lib/runtime/files.h"

namespace corvqxia::device_uuid {
namespace {

constexpr int kSignaturePermissions = 0600;

// The file form of a signature: the same keys, with an empty list as null.
struct SignatureFile {
  std::int64_t Version = 0;
  std::string BiosUuid;
  std::optional<std::vector<std::string>> DiskUuids;
  std::optional<std::vector<std::string>> MacAddrs;

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("version", &SignatureFile::Version),
                            protocol::Field("bios_uuid", &SignatureFile::BiosUuid),
                            protocol::Field("disk_uuids", &SignatureFile::DiskUuids),
                            protocol::Field("mac_addrs", &SignatureFile::MacAddrs));
  }
};

std::optional<std::vector<std::string>> NullWhenEmpty(const std::vector<std::string>& list) {
  if (list.empty()) return std::nullopt;
  return list;
}

}  // namespace

Result<DeviceSignature> LoadFromFile(const std::string& path) {
  DeviceSignature signature;
  RETURN_IF_ERROR(runtime::ReadFileToStruct(path, signature));
  return signature;
}

Error SaveToFile(const std::string& path, const DeviceSignature& signature) {
  const SignatureFile file{signature.Version, signature.BiosUuid,
                           NullWhenEmpty(signature.DiskUuids), NullWhenEmpty(signature.MacAddrs)};
  Result<std::string> json = protocol::EncodeJson(file);
  if (!json.ok()) return json.error();
  return runtime::WriteFile(path, *json, kSignaturePermissions);
}

}  // namespace corvqxia::device_uuid
