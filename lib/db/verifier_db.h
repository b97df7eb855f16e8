#pragma once

// verifier.db: per directory user the SRP verifier and salt and the account facts the sign-in pipe
// needs, protected either by a SQLCipher key derived from the random key ("agent") or by the file
// encryption of the agent's service account ("system"). All statements run on one pinned
// connection.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/crypto/protector.h"
#include "lib/db/base_db.h"
#include "lib/db/user_ctx.h"
#include "lib/utils/error.h"

namespace corvqxia::db {

// "user not found".
const Error& ErrUserNotFound();

// data/verifier.db in the data folder.
Result<std::string> GetVerifierDbPath();
// True when `path` names an in-memory database.
bool isDbPathInMemory(const std::string& path);

// The agent's service account, whose file encryption protects verifier.db in "system" mode.
inline constexpr char kServiceAccount[] = "derizorurezered";
// Its password is the first this many characters of the random key's Base64 text.
inline constexpr std::size_t kServiceAccountPasswordLength = 127;

// The file-encryption operations that "system" mode needs. Impersonation applies to the calling
// thread.
struct FileProtectionOps {
  // Gives `account`'s file-encryption certificate access to `path`, or takes it away.
  std::function<Error(const std::string& path, const std::string& account)> addCert;
  std::function<Error(const std::string& path, const std::string& account)> removeCert;
  // Logs the calling thread on as `account`, and back to the service itself.
  std::function<Error(const std::string& account, std::string_view password)> impersonate;
  std::function<Error()> revertToSelf;
};

// Replaces the operations "system" mode uses (by default those of lib/crypto/file_encryption.h),
// before any store opens.
void SetFileProtectionOps(FileProtectionOps ops);

class verifierDb : public baseDb {
 public:
  // Opens GetVerifierDbPath() with `randomKey`.
  Error Init(crypto::Protector& randomKey);
  // Opens `path` protected as the setting "file_protection" says: "system" through the file
  // system's encryption (the FileProtectionOps), anything else by the agent itself. The native
  // machine's databases are always the agent's to protect.
  Error InitWithPath(crypto::Protector& randomKey, const std::string& path);

  Error Insert(std::span<const UserCtx> users);
  Error Delete(std::span<const UserCtx> users);
  Error DeleteAll();
  // Fills `users` with every row when `userID` is empty, else with the rows of that user; on a
  // failure while reading, `users` holds the rows read so far.
  Error Get(const std::string& userID, std::vector<UserCtx>& users);
  // Exactly one row of `userID`; ErrUserNotFound() for none (or several).
  Result<UserCtx> GetByUserID(const std::string& userID);
  Error ListUsers(std::vector<UserCtx>& users) { return Get("", users); }

  // The same operations for one user inside a transaction of this store that the caller holds
  // (from TxExec), so that many users share one commit; the caller decides what a failure undoes
  // (see Tx::Savepoint).
  Error Insert(Tx& tx, const UserCtx& user);
  Error Delete(Tx& tx, const UserCtx& user);
  Result<UserCtx> GetByUserID(Tx& tx, const std::string& userID);
  Error ListUsers(Tx& tx, std::vector<UserCtx>& users);

  // Closes the pinned connection and the handle.
  void Close() { close(); }

 private:
  Error initInstance(std::string_view dsn, const std::string& path);
  Error initPathWithAgentProtection(crypto::Protector& randomKey, const std::string& path);
  Error initPathWithSystemProtection(crypto::Protector& randomKey, const std::string& path);
  Error impersonateServiceAccount(const FileProtectionOps& ops, crypto::Protector& randomKey);
  // Runs the Windows Update check after a failed operation, then returns `err`.
  Error checked(Error err);
};

// The process-wide verifier store, created unopened on first use. DiscardVerifierDb drops it, so
// that the next call creates a fresh one; holders of the old one keep it alive until they let go.
std::shared_ptr<verifierDb> VerifierDb();
void DiscardVerifierDb();

}  // namespace corvqxia::db
