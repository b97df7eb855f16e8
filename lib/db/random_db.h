#pragma once

// random.db: a lighter user table and the table of keys, among them (type 1) the random key
// encrypted under the master key.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/db/base_db.h"
#include "lib/utils/error.h"
#include "lib/utils/mutex.h"

namespace corvqxia::db {

// The kind of a row of the random table.
enum class EncType : std::int64_t {
  kByMaster = 1,  // the random key encrypted under the master key
  kByUser = 2,    // a key that belongs to one user
};

// The numeric account state kept in random.db.
enum class UserStatus : std::int64_t {
  kUnknown = 0,
  kStaged = 1,
  kActive = 2,
  kDisabled = 3,
  kPasswordPending = 4,
  kPasswordExpired = 5,
};

struct RandomDbUserCtx {
  std::string UserID;
  std::string Username;
  std::string FullName;
  bool PwDirty = false;
  std::string HashType;
  std::string HashMeta;
  UserStatus Status = UserStatus::kUnknown;
  std::int64_t LastLogin = 0;

  // Status from the directory's status text; any unknown text gives kUnknown.
  void SetStatus(std::string_view status);

  friend bool operator==(const RandomDbUserCtx&, const RandomDbUserCtx&) = default;
};

inline const std::string& EntryID(const RandomDbUserCtx& user) { return user.UserID; }

// random.db in the data folder.
Result<std::string> GetRandomDbPath();

// The tables of random.db, created when missing.
inline constexpr std::string_view kCreateRandomUserTable =
    "CREATE TABLE IF NOT EXISTS user ("
    "userid TEXT NOT NULL PRIMARY KEY, "
    "username TEXT NOT NULL COLLATE NOCASE UNIQUE, "
    "fullname TEXT COLLATE NOCASE, "
    "pw_dirty INTEGER NOT NULL, "
    "hash_type TEXT NOT NULL, "
    "hash_meta TEXT NOT NULL, "
    "status INTEGER NOT NULL, "
    "last_login INTEGER DEFAULT 0 NOT NULL)";
inline constexpr std::string_view kCreateRandomUserIndex =
    "CREATE INDEX IF NOT EXISTS user_name_idx ON user(username, fullname)";
inline constexpr std::string_view kCreateRandomTable =
    "CREATE TABLE IF NOT EXISTS random ("
    "userid TEXT NOT NULL PRIMARY KEY, "
    "value BLOB NOT NULL, "
    "type INTEGER NOT NULL, "
    "algo TEXT NOT NULL)";

class randomDb : public baseDb {
 public:
  Error Init();
  // Nothing when already open. Creates the tables and sets the file's mode to 0600.
  Error InitWithPath(const std::string& path);
  // Opens `path` without creating any table (for migrations of an older layout).
  Error OpenWithoutTables(const std::string& path);

  // Insert-or-replace, keeping the stored last_login of an existing userid.
  Error InsertUser(std::span<const RandomDbUserCtx> users);
  Error DeleteUser(const std::string& userID);
  Error DeleteAllUsers();
  // By userID when it is not empty, else by username (ignoring case).
  Result<RandomDbUserCtx> GetUser(const std::string& userID, const std::string& username);
  Error ListUsers(std::vector<RandomDbUserCtx>& users);
  // The same user operations inside a transaction of this store that the caller holds (from
  // TxExec), so that many users share one commit; the caller decides what a failure undoes (see
  // Tx::Savepoint).
  Error InsertUser(Tx& tx, const RandomDbUserCtx& user);
  Error DeleteUser(Tx& tx, const std::string& userID);
  Result<RandomDbUserCtx> GetUser(Tx& tx, const std::string& userID, const std::string& username);
  Error ListUsers(Tx& tx, std::vector<RandomDbUserCtx>& users);

  // Whether the user table or the random table holds a row.
  Result<bool> HoldsRows();

  Result<std::vector<std::uint8_t>> RandomKeyByMaster();
  // The key of the user whose username or fullname equals `name`.
  Result<std::vector<std::uint8_t>> RandomKeyByUser(const std::string& name);

  // Stores (replacing) a row of the random table; used to provision keys.
  Error PutKey(const std::string& userID, std::span<const std::uint8_t> value, EncType type,
               const std::string& algo);

 private:
  Result<std::vector<std::uint8_t>> readKey(const std::string& sql, const std::string* name);

  Mutex initMutex_;
};

// The process-wide random store, created unopened on first use.
randomDb& RandomDb();

}  // namespace corvqxia::db
