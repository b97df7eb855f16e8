// The encrypted-file SQLite VFS over a damaged efs.json: it refuses only what the state would have
// to allow, and never throws out of SQLite's open callback.

#include "lib/platform/encrypted_file_vfs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <utility>

#include "lib/platform/file.h"
#include "lib/platform/file_encryption.h"
#include "lib/platform/windows_error.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/result_matchers.h"

namespace corvqxia::platform {
namespace {

class EncryptedFileVfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_THAT(CreateDirectories(plain_), testing::IsOk());
    ASSERT_THAT(CreateDirectories(encrypted_), testing::IsOk());
    ASSERT_THAT(EncryptFile(encrypted_), testing::IsOk());
    ASSERT_EQ(Run(existing_), std::make_pair(SQLITE_OK, 0));
  }

  // Creates or opens the database `path` through the VFS and runs `sql`: the SQLite result and the
  // system error of the first step that failed. The default writes a row in a transaction, which
  // creates the rollback journal beside the database.
  static std::pair<int, int> Run(
      const std::string& path,
      const char* sql =
          "CREATE TABLE IF NOT EXISTS t(v); BEGIN; INSERT INTO t VALUES (1); COMMIT;") {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                             EncryptedFileVfsName());
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    const int system_error = rc == SQLITE_OK ? 0 : sqlite3_system_errno(db);
    sqlite3_close(db);
    return {rc, system_error};
  }

  void DamageEfs(const std::string& content) {
    ASSERT_TRUE(
        WriteFileAtomically(root_.Join("Windows/System32/config/efs.json"), content, 0600).ok());
  }

  TempMachineRoot root_;
  std::string plain_ = root_.Join("plain");
  std::string encrypted_ = root_.Join("encrypted");
  std::string existing_ = encrypted_ + "/existing.db";
};

TEST_F(EncryptedFileVfsTest, UnreadableStateRefusesOnlyExistingFiles) {
  for (const char* content : {"not JSON", "[]", R"({"paths": 7})"}) {
    DamageEfs(content);
    // A new database, and its journal, in a folder whose attribute cannot be read.
    ASSERT_THAT(RemoveAll(plain_ + "/new.db"), testing::IsOk());
    EXPECT_EQ(Run(plain_ + "/new.db"), std::make_pair(SQLITE_OK, 0)) << content;
    // An existing file, whose encryption cannot be read.
    EXPECT_EQ(Run(existing_), std::make_pair(SQLITE_CANTOPEN, kErrorFileCorrupt)) << content;
  }
}

TEST_F(EncryptedFileVfsTest, DamagedEntryRefusesOnlyWhatNeedsIt) {
  // The encrypted folder's entry is readable; another path's is not, so efs.json cannot be changed.
  Result<std::string> efs = ReadFile(root_.Join("Windows/System32/config/efs.json"));
  ASSERT_THAT(efs, testing::IsOk());
  DamageEfs(efs->substr(0, efs->find("\"paths\":{") + 9) + "\"/elsewhere\":5," +
            efs->substr(efs->find("\"paths\":{") + 9));
  ASSERT_THAT(GetFileAttributes(encrypted_), testing::IsOk());

  EXPECT_EQ(Run(plain_ + "/new.db"), std::make_pair(SQLITE_OK, 0));
  EXPECT_EQ(Run(existing_, "SELECT count(*) FROM t"), std::make_pair(SQLITE_OK, 0));
  // A new file in the encrypted folder, a database or a journal, cannot get its record.
  EXPECT_EQ(Run(encrypted_ + "/new.db"), std::make_pair(SQLITE_CANTOPEN, kErrorFileCorrupt));
  EXPECT_FALSE(*PathExists(encrypted_ + "/new.db"));
  EXPECT_EQ(Run(existing_), std::make_pair(SQLITE_CANTOPEN, kErrorFileCorrupt));
  EXPECT_FALSE(*PathExists(existing_ + "-journal"));
}

TEST_F(EncryptedFileVfsTest, DamagedUsersRefuseTheirFile) {
  DamageEfs(R"({"paths": {")" + encrypted_ + R"(": {}, ")" + existing_ + R"(": {"users": [7]}}})");
  EXPECT_EQ(Run(existing_), std::make_pair(SQLITE_CANTOPEN, kErrorFileCorrupt));
  EXPECT_EQ(Run(plain_ + "/new.db"), std::make_pair(SQLITE_OK, 0));
}

}  // namespace
}  // namespace corvqxia::platform
