#pragma once

// The agent's installation on the native or the emulated machine: a complete machine root, a
// complete data folder (settings, key files, device signature, migration versions, random.db,
// device status) and the enrolment record that the identity cloud needs to accept the device.

#include <string>

#include "lib/protocol/codec.h"
#include "lib/runtime/device_status_store.h"
#include "lib/utils/error.h"

namespace corvqxia::tools::provision {

struct ProvisionOptions {
  std::string tenant;   // the tenant identifier; required
  std::string domain;   // the identity cloud's HOST[:PORT]; required
  std::string machine;  // "native" or "emulated" (platform/machine_kind.h); required
  // The native machine's administrators group; empty: platform::DefaultAdminGroup().
  std::string admin_group;
  std::string status = runtime::kStatusNewlyInstalled;  // the device status to install
  bool force = false;  // replace an existing installation (its whole data folder)
};

// What the identity cloud needs to know of a new device.
struct EnrolmentRecord {
  std::string tenant;
  std::string device_uuid;      // the BiosUuid the agent presents as the device identity
  std::string public_key;       // the device's RSA public key, PEM of the SubjectPublicKeyInfo
  std::string device_meta_key;  // the master key as the cloud sends it: Base64, sealed by key2

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("tenant", &EnrolmentRecord::tenant),
                            protocol::Field("device_uuid", &EnrolmentRecord::device_uuid),
                            protocol::Field("public_key", &EnrolmentRecord::public_key),
                            protocol::Field("device_meta_key", &EnrolmentRecord::device_meta_key));
  }
};

using protocol::DecodeJson;
using protocol::EncodeJson;

// Refuses a missing tenant or status, a machine kind other than "native" or "emulated", a domain
// that is not HOST[:PORT], and a tenant or domain that the agent's opening request cannot carry
// (websocket::CheckConnectionSettings: a tenant of more than 49,074 bytes as a JSON string, a host
// of more than 255 bytes), with a message that names the option to give or the limit.
Error CheckOptions(const ProvisionOptions& options);

// Installs the agent under the current machine root (CORVQXIA_MACHINE_ROOT): selects the machine,
// completes an emulated one (as `corvqxia-machine init`; the native one only gets the folder
// ProgramData), then writes the data folder: the "log" and "data" folders, the settings "machine"
// (and "admin_group" on the native machine), "tenant", "domain", "k2" (version 2 with a new salt,
// so key2 is bound to the system volume), "private.key" (a new RSA key encrypted with key2),
// "device_signature" (collected now), "config_version", "random.db" with "randomdb_version" (a new
// random key sealed by a new master key) and "device_status"; every file readable and writable by
// the owner only. Refuses a data folder that holds any of these files unless `force`, which removes
// the data folder first.
Result<EnrolmentRecord> Provision(const ProvisionOptions& options);

}  // namespace corvqxia::tools::provision
