// The SQLCipher build the databases rely on: the pinned version, and encryption that holds with
// the default settings.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "tests/support/temp_folder.h"

namespace {

// Opens `path`, keys it with `key` when given, runs `sql` and returns the text of the first column
// of the first row (empty when there is none), or the error text prefixed with "error: ".
std::string Query(const std::string& path, const char* key, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return "error: open";
  }
  if (key != nullptr) sqlite3_key(db, key, static_cast<int>(std::strlen(key)));
  std::string result;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    result = std::string("error: ") + sqlite3_errmsg(db);
  } else {
    const int step = sqlite3_step(statement);
    if (step == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      result = text ? reinterpret_cast<const char*>(text) : "";
    } else if (step != SQLITE_DONE) {
      result = std::string("error: ") + sqlite3_errmsg(db);
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return result;
}

class SqlcipherTest : public ::testing::Test {
 protected:
  corvqxia::testing::TempFolder folder_{"sqlcipher-test"};
  const std::string path_ = folder_.Join("test.db");
};

TEST_F(SqlcipherTest, ReportsThePinnedVersion) {
  EXPECT_EQ(Query(":memory:", "k", "PRAGMA cipher_version"), "4.5.5 community");
}

TEST_F(SqlcipherTest, KeyedDatabaseCannotBeReadWithoutItsKey) {
  ASSERT_EQ(Query(path_, "secret", "CREATE TABLE t(v TEXT)"), "");
  ASSERT_EQ(Query(path_, "secret", "INSERT INTO t VALUES('hello')"), "");
  EXPECT_EQ(Query(path_, "secret", "SELECT v FROM t"), "hello");
  EXPECT_EQ(Query(path_, nullptr, "SELECT v FROM t").rfind("error: ", 0), 0u);
  EXPECT_EQ(Query(path_, "wrong", "SELECT v FROM t").rfind("error: ", 0), 0u);
}

}  // namespace
