#pragma once

// The file-encryption users of a file (the accounts whose certificates may decrypt it), the
// file-encryption certificates of accounts in the local machine's "TrustedPeople" store, the test
// of the encrypted attribute, the logon and thread impersonation of a local account, and the
// diagnostic report written when verifier.db cannot be opened.
//
// Impersonation belongs to the calling thread: Impersonate, the work done under it and
// RevertToSelf run on one and the same thread. The other operations keep no shared state.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/utils/error.h"

namespace corvqxia::crypto {

// Adds the file-encryption certificate of `account` (the first one in the store) to the users of
// the encrypted file `path`.
Error AddCert(const std::string& path, const std::string& account);

// Removes the first encryption user of `path` whose SID is the account's. An account without a
// record, or a removal the system refuses, is only logged.
Error RemoveCert(const std::string& path, const std::string& account);

// The encryption users of `path` in order: the hexadecimal certificate hash, written
// "name (hash)" when the user's SID resolves to an account.
Result<std::vector<std::string>> EnumCertInfo(const std::string& path);

// The thumbprints (SHA-1 of the encoded certificate, 40 lowercase hexadecimal characters) of the
// file-encryption certificates of `account`, in store order.
Result<std::vector<std::string>> LookupUserFileEncryptHash(const std::string& account);

// Whether `path` carries the encrypted attribute.
Result<bool> IsEncrypted(const std::string& path);

// Logs `account` on with `password` and impersonates its restricted token on the calling thread.
Error Impersonate(const std::string& account, const std::string& password);

// Ends the calling thread's impersonation.
Error RevertToSelf();

// What the diagnostic report needs from the database layer; without it every error is reported as
// an error that is not SQLCipher's.
struct EfsReportSource {
  // The system error number recorded by a failed SQLCipher open; nothing when `error` is no
  // SQLCipher error.
  std::function<std::optional<int>(const Error& error)> sqlcipher_errno;
  // The path of verifier.db.
  std::function<Result<std::string>()> verifier_db_path;
};

// Logs, at information level through the service's logger, what explains a failure to open
// verifier.db: the error, and for a failure with ERROR_DECRYPTION_FAILED (158) the file's
// encryption users and the thumbprints of the running account's certificates. Never fails.
void reportEFSInfo(const Error& open_error, const EfsReportSource& source = {});

}  // namespace corvqxia::crypto
