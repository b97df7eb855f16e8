#include "lib/db/random_db.h"

#include <fmt/format.h>

#include <array>
#include <functional>
#include <optional>
#include <utility>

#include "lib/db/log.h"
#include "lib/db/verifier_db.h"
#include "lib/platform/file.h"
#include "lib/runtime/files.h"

namespace corvqxia::db {

namespace {

constexpr char kRandomDbName[] = "random.db";
constexpr int kRandomDbMode = 0600;

constexpr char kInsertUser[] =
    "INSERT OR REPLACE INTO user "
    "(userid, username, fullname, pw_dirty, hash_type, hash_meta, status, last_login) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
    "COALESCE((SELECT last_login FROM user WHERE userid = ?1), ?8))";
constexpr char kDeleteUser[] = "DELETE FROM user WHERE userid = ?";
constexpr char kDeleteUserKey[] = "DELETE FROM random WHERE userid = ?";
constexpr char kDeleteUsers[] = "DELETE FROM user";
constexpr char kDeleteKeys[] = "DELETE FROM random";
constexpr char kHoldsRows[] = "SELECT EXISTS (SELECT 1 FROM user) OR EXISTS (SELECT 1 FROM random)";
constexpr char kUserColumns[] =
    "userid, username, fullname, pw_dirty, hash_type, hash_meta, status, last_login";
const std::string kSelectUsers = fmt::format("SELECT {} FROM user", kUserColumns);
const std::string kSelectUserByID = kSelectUsers + " WHERE userid = ?";
const std::string kSelectUserByName = kSelectUsers + " WHERE username = ?";
const std::string kSelectKeyByMaster = fmt::format("SELECT value FROM random WHERE type = {}",
                                                   static_cast<std::int64_t>(EncType::kByMaster));
constexpr char kSelectKeyByUser[] =
    "SELECT random.value FROM random JOIN user ON random.userid = user.userid "
    "WHERE user.username = ?1 OR user.fullname = ?1";
constexpr char kPutKey[] =
    "INSERT OR REPLACE INTO random (userid, value, type, algo) VALUES (?, ?, ?, ?)";

RandomDbUserCtx readUser(const Stmt& stmt) {
  return RandomDbUserCtx{.UserID = stmt.ColumnText(0),
                         .Username = stmt.ColumnText(1),
                         .FullName = stmt.ColumnText(2),
                         .PwDirty = stmt.ColumnInt(3) != 0,
                         .HashType = stmt.ColumnText(4),
                         .HashMeta = stmt.ColumnText(5),
                         .Status = static_cast<UserStatus>(stmt.ColumnInt(6)),
                         .LastLogin = stmt.ColumnInt(7)};
}

}  // namespace

void RandomDbUserCtx::SetStatus(std::string_view status) {
  static constexpr std::array<std::pair<std::string_view, UserStatus>, 5> kStatuses = {{
      {"Staged", UserStatus::kStaged},
      {"Active", UserStatus::kActive},
      {"Disabled", UserStatus::kDisabled},
      {"PasswordPending", UserStatus::kPasswordPending},
      {"PasswordExpired", UserStatus::kPasswordExpired},
  }};
  Status = UserStatus::kUnknown;
  for (const auto& [text, value] : kStatuses) {
    if (text == status) Status = value;
  }
}

Result<std::string> GetRandomDbPath() { return runtime::GetDataFolder(kRandomDbName); }

Error randomDb::Init() {
  Result<std::string> path = GetRandomDbPath();
  if (!path.ok()) return Error::Wrap("failed to init randomeDb", path.error());
  return InitWithPath(*path);
}

Error randomDb::InitWithPath(const std::string& path) {
  MutexLock lock(initMutex_);
  if (IsOpen()) return Error();
  RETURN_IF_ERROR(open(path, path));
  static constexpr std::array<std::string_view, 3> kTables = {
      kCreateRandomUserTable, kCreateRandomUserIndex, kCreateRandomTable};
  if (Error err = ExecSqls(kTables); !err.ok()) {
    close();
    return err;
  }
  if (!isDbPathInMemory(path)) {
    if (Error err = platform::SetPermissions(path, kRandomDbMode); !err.ok()) {
      Log().Error("Failed to change random db to proper permission");
    }
  }
  return Error();
}

Error randomDb::OpenWithoutTables(const std::string& path) {
  MutexLock lock(initMutex_);
  if (IsOpen()) return Error();
  return open(path, path);
}

namespace {

Error fillInsert(Stmt& stmt, const RandomDbUserCtx& u) {
  return stmt.Exec(u.UserID, u.Username, u.FullName, u.PwDirty, u.HashType, u.HashMeta,
                   static_cast<std::int64_t>(u.Status), u.LastLogin);
}

Error deleteIn(Tx& tx, const std::string& userID) {
  RETURN_IF_ERROR(ExecIn(tx, kDeleteUser, userID));
  return ExecIn(tx, kDeleteUserKey, userID);
}

// Runs a function on a connection: the store's own (WithConn) or that of a caller's transaction.
using connRunner = std::function<Error(const std::function<Error(Connection&)>&)>;

connRunner inTx(Tx& tx) {
  return [&tx](const std::function<Error(Connection&)>& fn) { return fn(tx.conn()); };
}

Result<RandomDbUserCtx> getUser(const connRunner& run, const std::string& userID,
                                const std::string& username) {
  if (userID.empty() && username.empty()) {
    return Error::New("need to specify userID or username");
  }
  const std::string& sql = userID.empty() ? kSelectUserByName : kSelectUserByID;
  const std::string& arg = userID.empty() ? username : userID;
  std::optional<RandomDbUserCtx> user;
  Error err = run([&](Connection& conn) -> Error {
    ASSIGN_OR_RETURN(CachedStmt stmt, conn.Cached(sql));
    RETURN_IF_ERROR(stmt->Query(arg));
    ASSIGN_OR_RETURN(bool row, stmt->Step());
    if (row) user = readUser(*stmt);
    return Error();
  });
  if (!err.ok()) return Error::Wrap(fmt::format("row error, sql: '{}'", sql), err);
  if (!user.has_value()) return ErrUserNotFound();
  return std::move(*user);
}

Error listOn(Connection& conn, std::vector<RandomDbUserCtx>& users) {
  users.clear();
  ASSIGN_OR_RETURN(CachedStmt stmt, conn.Cached(kSelectUsers));
  while (true) {
    ASSIGN_OR_RETURN(bool row, stmt->Step());
    if (!row) return Error();
    users.push_back(readUser(*stmt));
  }
}

}  // namespace

Error randomDb::InsertUser(std::span<const RandomDbUserCtx> users) {
  return ExecSqlWithArgs<RandomDbUserCtx>(users, kInsertUser, fillInsert);
}

Error randomDb::DeleteUser(const std::string& userID) {
  return TxExec([&](Tx& tx) { return deleteIn(tx, userID); });
}

Error randomDb::DeleteAllUsers() {
  return TxExec([](Tx& tx) -> Error {
    RETURN_IF_ERROR(ExecIn(tx, kDeleteUsers));
    return ExecIn(tx, kDeleteKeys);
  });
}

Result<RandomDbUserCtx> randomDb::GetUser(const std::string& userID, const std::string& username) {
  return getUser([this](const auto& fn) { return WithConn(fn); }, userID, username);
}

Error randomDb::ListUsers(std::vector<RandomDbUserCtx>& users) {
  users.clear();
  return WithConn([&](Connection& conn) { return listOn(conn, users); });
}

Error randomDb::InsertUser(Tx& tx, const RandomDbUserCtx& user) {
  ASSIGN_OR_RETURN(CachedStmt stmt, tx.Cached(kInsertUser));
  return fillInsert(*stmt, user);
}

Error randomDb::DeleteUser(Tx& tx, const std::string& userID) { return deleteIn(tx, userID); }

Result<RandomDbUserCtx> randomDb::GetUser(Tx& tx, const std::string& userID,
                                          const std::string& username) {
  return getUser(inTx(tx), userID, username);
}

Error randomDb::ListUsers(Tx& tx, std::vector<RandomDbUserCtx>& users) {
  return listOn(tx.conn(), users);
}

Result<bool> randomDb::HoldsRows() {
  bool holds = false;
  RETURN_IF_ERROR(WithConn([&](Connection& conn) -> Error {
    ASSIGN_OR_RETURN(Stmt stmt, conn.Prepare(kHoldsRows));
    ASSIGN_OR_RETURN(bool row, stmt.Step());
    holds = row && stmt.ColumnInt(0) != 0;
    return Error();
  }));
  return holds;
}

Result<std::vector<std::uint8_t>> randomDb::readKey(const std::string& sql,
                                                    const std::string* name) {
  std::optional<std::vector<std::uint8_t>> key;
  Error err = WithConn([&](Connection& conn) -> Error {
    ASSIGN_OR_RETURN(Stmt stmt, conn.Prepare(sql));
    if (name != nullptr) RETURN_IF_ERROR(stmt.Query(*name));
    ASSIGN_OR_RETURN(bool row, stmt.Step());
    if (row) key = stmt.ColumnBlob(0);
    return Error();
  });
  if (!err.ok()) return Error::Wrap(fmt::format("row error, sql: '{}'", sql), err);
  if (!key.has_value()) {
    return Error::Wrap(fmt::format("failed to find key, sql '{}'", sql), ErrNoRows());
  }
  return std::move(*key);
}

Result<std::vector<std::uint8_t>> randomDb::RandomKeyByMaster() {
  return readKey(kSelectKeyByMaster, nullptr);
}

Result<std::vector<std::uint8_t>> randomDb::RandomKeyByUser(const std::string& name) {
  return readKey(kSelectKeyByUser, &name);
}

Error randomDb::PutKey(const std::string& userID, std::span<const std::uint8_t> value, EncType type,
                       const std::string& algo) {
  return TxExec([&](Tx& tx) {
    return ExecIn(tx, kPutKey, userID, value, static_cast<std::int64_t>(type), algo);
  });
}

randomDb& RandomDb() {
  static randomDb* db = new randomDb();  // lives until the process ends
  return *db;
}

}  // namespace corvqxia::db
