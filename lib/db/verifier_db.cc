#include "lib/db/verifier_db.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "lib/crypto/file_encryption.h"
#include "lib/db/log.h"
#include "lib/db/system_upgrade.h"
#include "lib/platform/file.h"
#include "lib/platform/machine_kind.h"
#include "lib/runtime/config_manager.h"
#include "lib/runtime/files.h"

namespace corvqxia::db {

namespace {

constexpr char kVerifierDbName[] = "data/verifier.db";
constexpr char kAgentProtection[] = "agent";
constexpr char kSystemAccount[] = "SYSTEM";

constexpr char kCreateUserTable[] =
    "CREATE TABLE IF NOT EXISTS user_table ("
    "userid TEXT NOT NULL PRIMARY KEY, "
    "username TEXT COLLATE NOCASE NOT NULL UNIQUE, "
    "display_name TEXT COLLATE NOCASE NOT NULL, "
    "hash_type TEXT, "
    "hash_meta TEXT, "
    "srp_verifier TEXT NOT NULL, "
    "srp_salt TEXT NOT NULL, "
    "user_status TEXT NOT NULL, "
    "uid INTEGER, "
    "gid INTEGER, "
    "totp_key TEXT, "
    "privilege TEXT, "
    "version INTEGER);"
    "CREATE INDEX IF NOT EXISTS user_table_userid_idx ON user_table(userid);";

constexpr char kColumns[] =
    "userid, username, display_name, hash_type, hash_meta, srp_verifier, srp_salt, user_status, "
    "uid, gid, totp_key, privilege, version";

const std::string kInsertUser = fmt::format(
    "INSERT OR REPLACE INTO user_table ({}) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    kColumns);
constexpr char kDeleteUser[] = "DELETE FROM user_table WHERE userid = ?";
constexpr char kDeleteAll[] = "DELETE FROM user_table";
const std::string kSelectAll = fmt::format("SELECT {} FROM user_table", kColumns);
const std::string kSelectUser = fmt::format("SELECT {} FROM user_table WHERE userid = ?", kColumns);

UserCtx readUser(const Stmt& stmt) {
  return UserCtx{.UserID = stmt.ColumnText(0),
                 .Username = stmt.ColumnText(1),
                 .DisplayName = stmt.ColumnText(2),
                 .HashType = stmt.ColumnText(3),
                 .HashMeta = stmt.ColumnText(4),
                 .SrpVerifier = stmt.ColumnText(5),
                 .SrpSalt = stmt.ColumnText(6),
                 .UserStatus = stmt.ColumnText(7),
                 .UID = stmt.ColumnInt(8),
                 .GID = stmt.ColumnInt(9),
                 .TOTPKey = stmt.ColumnText(10),
                 .Privilege = stmt.ColumnText(11),
                 .Version = stmt.ColumnInt(12)};
}

// The connection string "<path>?_key=<hexadecimal random key>", held in a Protector.
Result<std::unique_ptr<crypto::Protector>> createProtectedDbPath(crypto::Protector& randomKey,
                                                                 const std::string& path) {
  crypto::ProtectedText hex = randomKey.NewHexString();
  if (hex.text.empty()) return Error::Wrap("NewHexString", hex.error);
  std::string dsn;
  dsn.reserve(path.size() + 6 + hex.text.size());  // no reallocation leaves key bytes behind
  dsn.append(path).append("?_key=").append(hex.text);
  (void)randomKey.DestroyHexString();
  auto protector = std::make_unique<crypto::Protector>();
  // Set wipes `dsn` whatever the outcome.
  RETURN_IF_ERROR(protector->Set(dsn));
  return protector;
}

}  // namespace

const Error& ErrUserNotFound() {
  static const Error error = Error::New("user not found");
  return error;
}

Result<std::string> GetVerifierDbPath() { return runtime::GetDataFolder(kVerifierDbName); }

bool isDbPathInMemory(const std::string& path) {
  return path.find(":memory:") != std::string::npos;
}

Error verifierDb::Init(crypto::Protector& randomKey) {
  Result<std::string> path = GetVerifierDbPath();
  if (!path.ok()) return Error::Wrap("failed to init verifierDb", path.error());
  if (Error err = InitWithPath(randomKey, *path); !err.ok()) {
    checkSystemUpgrade();
    return err;
  }
  return Error();
}

Error verifierDb::InitWithPath(crypto::Protector& randomKey, const std::string& path) {
  if (isDbPathInMemory(path)) {
    if (Error err = initInstance(path, path); !err.ok()) {
      return Error::Wrap("init in-memory db", err);
    }
    if (Error err = pin(); !err.ok()) {
      close();
      return Error::Wrap("connect agent-protected db", err);
    }
    return Error();
  }
  // The native machine's file system encrypts nothing for the agent: whatever the setting says,
  // the agent protects the database itself there.
  Result<std::string> protection = runtime::GetConfig(runtime::kFileProtectionConfig);
  if (platform::OnNativeMachine() || !protection.ok() || *protection == kAgentProtection) {
    return initPathWithAgentProtection(randomKey, path);
  }
  return initPathWithSystemProtection(randomKey, path);
}

Error verifierDb::initInstance(std::string_view dsn, const std::string& path) {
  if (Error err = open(dsn, path); !err.ok()) {
    Log().Error("Open, {}", err);
    return err;
  }
  Error err = WithConn([](Connection& conn) { return conn.ExecScript(kCreateUserTable); });
  if (!err.ok()) {
    Log().Error("Exec ({})", err);
    close();
    return err;
  }
  return Error();
}

Error verifierDb::initPathWithAgentProtection(crypto::Protector& randomKey,
                                              const std::string& path) {
  Result<std::unique_ptr<crypto::Protector>> dsnProtector = createProtectedDbPath(randomKey, path);
  if (!dsnProtector.ok()) return Error::Wrap("createProtectedDbPath", dsnProtector.error());
  crypto::Protector& protector = **dsnProtector;
  crypto::ProtectedText dsn = protector.NewString();
  if (dsn.text.empty()) {
    crypto::DestroyProtector(protector);
    return Error::Wrap("NewString", dsn.error);
  }
  Error err = initInstance(dsn.text, path);
  (void)protector.DestroyString();
  crypto::DestroyProtector(protector);
  if (!err.ok()) return err;
  if (Error pinErr = pin(); !pinErr.ok()) {
    close();
    return Error::Wrap("connect agent-protected db", pinErr);
  }
  return Error();
}

namespace {

FileProtectionOps& fileProtectionOps() {
  static FileProtectionOps* ops = new FileProtectionOps{
      .addCert = crypto::AddCert,
      .removeCert = crypto::RemoveCert,
      .impersonate = [](const std::string& account, std::string_view password) -> Error {
        std::string text(password);
        Error err = crypto::Impersonate(account, text);
        OPENSSL_cleanse(text.data(), text.size());
        return err;
      },
      .revertToSelf = crypto::RevertToSelf,
  };  // lives until the process ends
  return *ops;
}

}  // namespace

void SetFileProtectionOps(FileProtectionOps ops) { fileProtectionOps() = std::move(ops); }

Error verifierDb::initPathWithSystemProtection(crypto::Protector& randomKey,
                                               const std::string& path) {
  const FileProtectionOps& ops = fileProtectionOps();
  Result<bool> exists = platform::PathExists(path);
  if (!exists.ok()) return exists.error();
  if (!*exists) {
    // Created as the service itself; the encrypted folder encrypts the new file for it.
    RETURN_IF_ERROR(initInstance(path, path));
    close();
    if (Error err = ops.addCert(path, kServiceAccount); !err.ok()) {
      return Error::Wrap("add cert", err);
    }
    if (Error err = ops.removeCert(path, kSystemAccount); !err.ok()) {
      return Error::Wrap("remove cert", err);
    }
  }
  if (Error err = impersonateServiceAccount(ops, randomKey); !err.ok()) {
    return Error::Wrap("impersonate", err);
  }
  Error err = initInstance(path, path);
  if (err.ok()) {
    if (Error pinErr = pin(); !pinErr.ok()) {
      close();
      err = Error::Wrap("connect system-protected db", pinErr);
    }
  }
  // The pinned connection keeps the file open after the thread has reverted.
  if (Error revertErr = ops.revertToSelf(); !revertErr.ok()) {
    Log().Error("RevertToSelf, {}", revertErr);
  }
  return err;
}

Error verifierDb::impersonateServiceAccount(const FileProtectionOps& ops,
                                            crypto::Protector& randomKey) {
  crypto::ProtectedText password = randomKey.NewRandomKeyString();
  if (password.text.empty()) {
    Log().Error("NewRandomKeyString, {}", password.error);
    return password.error;
  }
  Error err;
  if (password.text.size() < kServiceAccountPasswordLength) {
    err = Error::New("random key too short for the service account's password");
  } else {
    err = ops.impersonate(kServiceAccount, password.text.substr(0, kServiceAccountPasswordLength));
    if (!err.ok()) Log().Error("Impersonate, {}", err);
  }
  (void)randomKey.DestroyRandomKeyString();
  return err;
}

Error verifierDb::checked(Error err) {
  if (!err.ok()) checkSystemUpgrade();
  return err;
}

namespace {

Error fillInsert(Stmt& stmt, const UserCtx& u) {
  return stmt.Exec(u.UserID, u.Username, u.DisplayName, u.HashType, u.HashMeta, u.SrpVerifier,
                   u.SrpSalt, u.UserStatus, u.UID, u.GID, u.TOTPKey, u.Privilege, u.Version);
}

Error fillDelete(Stmt& stmt, const UserCtx& u) { return stmt.Exec(u.UserID); }

// Runs `sql` once in `tx`, filled with `user`, through the connection's statement cache.
Error execIn(Tx& tx, std::string_view sql, const UserCtx& user, const fillStmtFn<UserCtx>& fill) {
  ASSIGN_OR_RETURN(CachedStmt stmt, tx.Cached(sql));
  return fill(*stmt, user);
}

// Fills `users` with every row when `userID` is empty, else with the rows of that user.
Error getOn(Connection& conn, const std::string& userID, std::vector<UserCtx>& users) {
  users.clear();
  ASSIGN_OR_RETURN(CachedStmt stmt, conn.Cached(userID.empty() ? kSelectAll : kSelectUser));
  if (userID.empty()) {
    RETURN_IF_ERROR(stmt->Query());
  } else {
    RETURN_IF_ERROR(stmt->Query(userID));
  }
  while (true) {
    ASSIGN_OR_RETURN(bool row, stmt->Step());
    if (!row) return Error();
    users.push_back(readUser(*stmt));
  }
}

// The one row of `userID` among `users` read for it.
Result<UserCtx> onlyUser(std::vector<UserCtx>& users) {
  if (users.size() != 1) return ErrUserNotFound();
  return std::move(users.front());
}

}  // namespace

Error verifierDb::Insert(std::span<const UserCtx> users) {
  return checked(ExecSqlWithArgs<UserCtx>(users, kInsertUser, fillInsert));
}

Error verifierDb::Delete(std::span<const UserCtx> users) {
  return checked(ExecSqlWithArgs<UserCtx>(users, kDeleteUser, fillDelete));
}

Error verifierDb::Insert(Tx& tx, const UserCtx& user) {
  return checked(execIn(tx, kInsertUser, user, fillInsert));
}

Error verifierDb::Delete(Tx& tx, const UserCtx& user) {
  return checked(execIn(tx, kDeleteUser, user, fillDelete));
}

Result<UserCtx> verifierDb::GetByUserID(Tx& tx, const std::string& userID) {
  std::vector<UserCtx> users;
  RETURN_IF_ERROR(checked(getOn(tx.conn(), userID, users)));
  return onlyUser(users);
}

Error verifierDb::ListUsers(Tx& tx, std::vector<UserCtx>& users) {
  return checked(getOn(tx.conn(), "", users));
}

Error verifierDb::DeleteAll() {
  return checked(WithConn([](Connection& conn) { return conn.ExecScript(kDeleteAll); }));
}

Error verifierDb::Get(const std::string& userID, std::vector<UserCtx>& users) {
  users.clear();
  return checked(WithConn([&](Connection& conn) { return getOn(conn, userID, users); }));
}

Result<UserCtx> verifierDb::GetByUserID(const std::string& userID) {
  std::vector<UserCtx> users;
  RETURN_IF_ERROR(Get(userID, users));
  return onlyUser(users);
}

namespace {

// The process-wide verifier store, created on first use.
struct Instance {
  Mutex mutex;
  std::shared_ptr<verifierDb> db GUARDED_BY(mutex);
};

Instance& instance() {
  static Instance held;
  return held;
}

}  // namespace

std::shared_ptr<verifierDb> VerifierDb() {
  Instance& held = instance();
  MutexLock lock(held.mutex);
  if (held.db == nullptr) held.db = std::make_shared<verifierDb>();
  return held.db;
}

void DiscardVerifierDb() {
  Instance& held = instance();
  MutexLock lock(held.mutex);
  held.db.reset();
}

}  // namespace corvqxia::db
