#include "lib/updater/random_db_updater.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/crypto/encryption.h"
#include "lib/db/random_db.h"
#include "lib/updater/provision.h"
#include "lib/updater/verifierdb_updater.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::updater {
namespace {

class RandomDBUpdaterTest : public ::testing::Test {
 protected:
  // Runs `script` on random.db with plain SQLite.
  void Script(const std::string& script) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(root_.DataPath("random.db").c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, script.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
  }

  void WriteOldLayout() {
    Script(
        "CREATE TABLE user (userid TEXT NOT NULL PRIMARY KEY, username TEXT NOT NULL COLLATE "
        "NOCASE UNIQUE, fullname TEXT COLLATE NOCASE, pw_dirty INTEGER NOT NULL, hash_type TEXT "
        "NOT NULL, hash_meta TEXT NOT NULL, last_login INTEGER DEFAULT 0 NOT NULL);"
        "CREATE INDEX user_name_idx ON user(username, fullname);"
        "CREATE TABLE random (userid TEXT NOT NULL PRIMARY KEY, value BLOB NOT NULL, type "
        "INTEGER NOT NULL, algo TEXT NOT NULL);"
        "INSERT INTO user VALUES ('u1', 'alice', 'Alice A', 1, 'h', 'm', 42);"
        "INSERT INTO user VALUES ('u2', 'o''brien', NULL, 0, 'h', 'm', 0);"
        "INSERT INTO random VALUES ('random_key', x'0102', 1, 'AES-GCM');");
  }

  testing::TempMachineRoot root_;
  testing::LogCapture log_{root_};
};

TEST_F(RandomDBUpdaterTest, OldLayoutWithoutVersionFileIsMigrated) {
  WriteOldLayout();
  ASSERT_TRUE(Update(RandomDBUpdater()).ok());
  EXPECT_EQ(root_.ReadDataFile("randomdb_version"), "2");
  EXPECT_TRUE(log_.Logged("info", "Do Updater_1_2"));

  db::randomDb store;
  ASSERT_TRUE(store.Init().ok());
  std::vector<db::RandomDbUserCtx> users;
  ASSERT_TRUE(store.ListUsers(users).ok());
  ASSERT_EQ(users.size(), 2u);
  Result<db::RandomDbUserCtx> alice = store.GetUser("", "ALICE");
  ASSERT_TRUE(alice.ok());
  EXPECT_EQ(alice->FullName, "Alice A");
  EXPECT_TRUE(alice->PwDirty);
  EXPECT_EQ(alice->LastLogin, 42);
  EXPECT_EQ(alice->Status, db::UserStatus::kUnknown);
  EXPECT_EQ(store.RandomKeyByMaster().value(), (std::vector<std::uint8_t>{1, 2}));

  // The new layout takes a status.
  db::RandomDbUserCtx bob{.UserID = "u3",
                          .Username = "bob",
                          .FullName = "",
                          .PwDirty = false,
                          .HashType = "h",
                          .HashMeta = "m",
                          .Status = db::UserStatus::kActive,
                          .LastLogin = 0};
  const std::vector<db::RandomDbUserCtx> more = {bob};
  ASSERT_TRUE(store.InsertUser(more).ok());
  EXPECT_EQ(store.GetUser("u3", "")->Status, db::UserStatus::kActive);
}

TEST_F(RandomDBUpdaterTest, FailedMigrationRollsBackAndWritesNoVersion) {
  Script(
      "CREATE TABLE user (userid TEXT NOT NULL PRIMARY KEY, username TEXT);"
      "INSERT INTO user VALUES ('u1', 'a');");
  EXPECT_TRUE(Update(RandomDBUpdater()).Is(ErrEdgeFailed()));
  EXPECT_TRUE(root_.ReadDataFile("randomdb_version").empty());
  EXPECT_FALSE(std::filesystem::exists(root_.DataPath("randomdb_version")));
  // The rename was undone with the rest.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(root_.DataPath("random.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM user", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 1);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST_F(RandomDBUpdaterTest, CurrentLayoutWithoutVersionFileKeepsTheUsers) {
  // A database of this build whose version file was lost, as by a crash between the two writes.
  ASSERT_TRUE(ProvisionRandomDb(std::vector<std::uint8_t>(32, 0x5c)).ok());
  {
    db::randomDb store;
    ASSERT_TRUE(store.Init().ok());
    const std::vector<db::RandomDbUserCtx> users = {{.UserID = "u1",
                                                     .Username = "alice",
                                                     .FullName = "Alice A",
                                                     .PwDirty = false,
                                                     .HashType = "h",
                                                     .HashMeta = "m",
                                                     .Status = db::UserStatus::kActive,
                                                     .LastLogin = 42}};
    ASSERT_TRUE(store.InsertUser(users).ok());
  }
  std::filesystem::remove(root_.DataPath("randomdb_version"));

  ASSERT_TRUE(Update(RandomDBUpdater()).ok());
  EXPECT_EQ(root_.ReadDataFile("randomdb_version"), "2");
  db::randomDb store;
  ASSERT_TRUE(store.Init().ok());
  Result<db::RandomDbUserCtx> alice = store.GetUser("u1", "");
  ASSERT_TRUE(alice.ok());
  EXPECT_EQ(alice->Status, db::UserStatus::kActive);
  EXPECT_EQ(alice->LastLogin, 42);
}

TEST_F(RandomDBUpdaterTest, ProvisionedDatabaseIsCurrentAndHoldsTheKey) {
  const std::vector<std::uint8_t> master(32, 0x5c);
  ASSERT_TRUE(ProvisionRandomDb(master).ok());
  EXPECT_EQ(root_.ReadDataFile("randomdb_version"), "2");
  ASSERT_TRUE(Update(RandomDBUpdater()).ok());
  EXPECT_TRUE(log_.Logged("info", "Already Up-to-date"));

  db::randomDb store;
  ASSERT_TRUE(store.Init().ok());
  Result<std::vector<std::uint8_t>> sealed = store.RandomKeyByMaster();
  ASSERT_TRUE(sealed.ok());
  Result<crypto::SecretBytes> key = crypto::Decrypt(*sealed, master);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key->size(), kRandomKeySize);

  EXPECT_FALSE(ProvisionRandomDb(master).ok());  // never replaces an existing key
  EXPECT_EQ(store.RandomKeyByMaster().value(), *sealed);
}

TEST_F(RandomDBUpdaterTest, VerifierUpdaterWithoutVersionFileDoesNothing) {
  ASSERT_TRUE(Update(VerifierdbUpdater()).ok());
  EXPECT_TRUE(log_.Logged("info", "Already Up-to-date"));
  EXPECT_FALSE(std::filesystem::exists(root_.DataPath("verifierdb_version")));
  root_.WriteDataFile("verifierdb_version", "1");
  ASSERT_TRUE(Update(VerifierdbUpdater()).ok());
  EXPECT_EQ(root_.ReadDataFile("verifierdb_version"), "2");
}

}  // namespace
}  // namespace corvqxia::updater
