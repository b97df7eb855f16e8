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
  return store.ExecSqls(kMigrateUserTable);
}

}  // namespace corvqxia::updater
