#pragma once

// The device signature: the hardware identity of the computer the agent was installed on, as
// stored in the data folder's "device_signature" file (compact JSON, keys in the order below, an
// empty list written as null).

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/protocol/codec.h"
#include "lib/utils/error.h"

namespace corvqxia::device_uuid {

struct DeviceSignature {
  std::int64_t Version = 0;            // "version": carried over from the stored file
  std::string BiosUuid;                // "bios_uuid": firmware UUID, or its hash with the prefix
  std::vector<std::string> DiskUuids;  // "disk_uuids": serial number of the Windows disk
  std::vector<std::string> MacAddrs;   // "mac_addrs": hardware addresses, in interface order

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("version", &DeviceSignature::Version),
                            protocol::Field("bios_uuid", &DeviceSignature::BiosUuid),
                            protocol::Field("disk_uuids", &DeviceSignature::DiskUuids),
                            protocol::Field("mac_addrs", &DeviceSignature::MacAddrs));
  }

  friend bool operator==(const DeviceSignature&, const DeviceSignature&) = default;
};

using protocol::DecodeJson;

// Reads and decodes the signature file at `path`.
Result<DeviceSignature> LoadFromFile(const std::string& path);

// Replaces `path` with `signature`, whole or not at all (mode 0600).
Error SaveToFile(const std::string& path, const DeviceSignature& signature);

}  // namespace corvqxia::device_uuid

// Formats a signature as the log shows it: {version bios_uuid [disks ...] [addresses ...]}.
template <>
struct fmt::formatter<corvqxia::device_uuid::DeviceSignature> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const corvqxia::device_uuid::DeviceSignature& signature, FormatContext& ctx) const {
    const std::string text =
        fmt::format("{{{} {} [{}] [{}]}}", signature.Version, signature.BiosUuid,
                    fmt::join(signature.DiskUuids, " "), fmt::join(signature.MacAddrs, " "));
    return fmt::formatter<std::string_view>::format(text, ctx);
  }
};
