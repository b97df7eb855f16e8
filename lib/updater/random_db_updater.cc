#include "lib/updater/random_db_updater.h"

#include <array>
#include <string_view>

#include "lib/db/random_db.h"
#include "lib/updater/log.h"

namespace corvqxia::updater {

namespace {

constexpr char kRandomDbVersionFile[] = "randomdb_version";
constexpr int kMissingVersion = 1;

// The user table's old index keeps its name through the rename, so it is dropped before the new
// one of that name is created.
constexpr std::array<std::string_view, 6> kMigrateUserTable = {
    "ALTER TABLE user RENAME TO user_old",
    "DROP INDEX IF EXISTS user_name_idx",
    db::kCreateRandomUserTable,
    db::kCreateRandomUserIndex,
    "INSERT INTO user "
    "(userid, username, fullname, pw_dirty, hash_type, hash_meta, status, last_login) "
    "SELECT userid, username, fullname, pw_dirty, hash_type, hash_meta, 0, last_login "
    "FROM user_old",
    "DROP TABLE user_old",
};

// Whether random.db's user table has the current layout, which is the only one with a status.
constexpr std::string_view kCountStatusColumns =
    "SELECT count(*) FROM pragma_table_info('user') WHERE name = 'status'";

Result<bool> hasCurrentLayout(db::randomDb& store) {
  bool current = false;
  RETURN_IF_ERROR(store.TxExec([&](db::Tx& tx) -> Error {
    Result<db::Stmt> stmt = tx.Prepare(kCountStatusColumns);
    if (!stmt.ok()) return stmt.error();
    RETURN_IF_ERROR(stmt->Query());
    Result<bool> row = stmt->Step();
    if (!row.ok()) return row.error();
    current = *row && stmt->ColumnInt(0) > 0;
    return Error();
  }));
  return current;
}

}  // namespace

RandomDBUpdater::RandomDBUpdater() {
  addStep("Updater_1_2", [this] { return Updater_1_2(); });
}

Result<int> RandomDBUpdater::getFromVersion() const {
  return getVersionFromDataFile(kRandomDbVersionFile, &kMissingVersion);
}

Error RandomDBUpdater::SetVersion(int version) const {
  return setVersionToDataFile(kRandomDbVersionFile, version);
}

Error RandomDBUpdater::Updater_1_2() {
  Log().Info("Do Updater_1_2");
  Result<std::string> path = db::GetRandomDbPath();
  if (!path.ok()) return path.error();
  db::randomDb store;
  RETURN_IF_ERROR(store.OpenWithoutTables(*path));
  // A table already moved (by a run whose version write was lost) is left alone: moving it again
  // would reset every user's status.
  Result<bool> current = hasCurrentLayout(store);
  if (!current.ok()) return current.error();
  if (*current) return Error();
  return store.ExecSqls(kMigrateUserTable);
}

}  // namespace corvqxia::updater
