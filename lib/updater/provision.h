#pragma once

// What a new installation needs of random.db: the current layout holding the random key
// encrypted under the master key, and its version file.

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/utils/error.h"

namespace corvqxia::updater {

// The size of a new random key: its Base64 text (128 characters) is long enough for the service
// account's password, which takes its first 127.
inline constexpr std::size_t kRandomKeySize = 96;
// The row of the random key in the random table.
inline constexpr char kRandomKeyRowID[] = "random_key";
inline constexpr char kRandomKeyAlgo[] = "AES-GCM";

// Creates the data folder's random.db in the current layout with one row of type 1 holding a new
// random key encrypted under `masterKey`, and writes "randomdb_version" with the current version.
// Refuses to touch an existing random.db, whose key protects verifier.db.
Error ProvisionRandomDb(std::span<const std::uint8_t> masterKey);

}  // namespace corvqxia::updater
