#pragma once

// Bringing verifier.db into service: the random key is decrypted with the master key, the verifier
// migrations run, and the database is opened with up to three attempts; when that fails the file
// is deleted and built again empty, for the next user synchronisation to fill.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "lib/crypto/protector.h"
#include "lib/utils/error.h"

namespace corvqxia::service {

inline constexpr int kVerifierInitAttempts = 3;

// The operations of other components that the start-up uses.
struct VerifierStartDeps {
  // Decrypts data encrypted under the master key into a Protector.
  std::function<Result<std::unique_ptr<crypto::Protector>>(std::span<const std::uint8_t>)>
      masterDecrypt;
  // Logs the file-encryption diagnostics for an error of opening verifier.db.
  std::function<void(const Error&)> reportEFSInfo;
};

// Opens the process-wide verifier store, holding DBCritical from the migrations to the end; a
// device found to have left the tenant once the store is open gets it destroyed and an error. On
// success the caller sets the verifier-ready flag.
Error initializeVerifierDb(const VerifierStartDeps& deps);
// The same with the process-wide master key and the file-encryption report.
Error initializeVerifierDb();

}  // namespace corvqxia::service
