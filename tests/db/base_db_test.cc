#include "lib/db/base_db.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "lib/utils/signal.h"
#include "tests/support/result_matchers.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::db {
namespace {

// A store over one table t(v TEXT UNIQUE NOT NULL).
class TestDb : public baseDb {
 public:
  Error Open(const std::string& path) {
    RETURN_IF_ERROR(open(path, path));
    static constexpr std::array<std::string_view, 1> kTable = {
        "CREATE TABLE IF NOT EXISTS t (v TEXT UNIQUE NOT NULL)"};
    return ExecSqls(kTable);
  }
  Error Pin() { return pin(); }
  void Close() { close(); }

  std::int64_t Count() {
    std::int64_t count = -1;
    EXPECT_TRUE(WithConn([&](Connection& conn) -> Error {
                  Result<Stmt> stmt = conn.Prepare("SELECT count(*) FROM t");
                  if (!stmt.ok()) return stmt.error();
                  RETURN_IF_ERROR(stmt->Step().error());
                  count = stmt->ColumnInt(0);
                  return Error();
                }).ok());
    return count;
  }
};

const fillStmtFn<std::string> kInsert = [](Stmt& stmt, const std::string& v) {
  return stmt.Exec(v);
};

class BaseDbTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_THAT(db_.Open(root_.DataPath("t.db")), testing::IsOk());
    if (GetParam()) {
      ASSERT_THAT(db_.Pin(), testing::IsOk());
    }
  }

  testing::TempMachineRoot root_;
  TestDb db_;
};

TEST_P(BaseDbTest, ExecSqlWithArgsCommitsTheWholeList) {
  const std::vector<std::string> values = {"a", "b", "c"};
  ASSERT_THAT(db_.ExecSqlWithArgs<std::string>(values, "INSERT INTO t VALUES (?)", kInsert),
              testing::IsOk());
  EXPECT_EQ(db_.Count(), 3);
}

TEST_P(BaseDbTest, FailingEntryRollsBackAndIsNamed) {
  const std::vector<std::string> values = {"a", "b", "a", "c"};
  Error err = db_.ExecSqlWithArgs<std::string>(values, "INSERT INTO t VALUES (?)", kInsert);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(
      err.Message().rfind("fill statement failed, sql: 'INSERT INTO t VALUES (?)', entry: a (", 0),
      0u)
      << err.Message();
  EXPECT_EQ(db_.Count(), 0);
}

TEST_P(BaseDbTest, UnpreparableStatementIsReported) {
  const std::vector<std::string> values = {"a"};
  Error err = db_.ExecSqlWithArgs<std::string>(values, "INSERT INTO nowhere VALUES (?)", kInsert);
  EXPECT_EQ(
      err.Message().rfind("failed to prepare statement: 'INSERT INTO nowhere VALUES (?)' (", 0), 0u)
      << err.Message();
}

TEST_P(BaseDbTest, ExecSqlsStopsAtTheFirstFailureAndRollsBack) {
  const std::array<std::string_view, 3> sqls = {
      "INSERT INTO t VALUES ('x')", "INSERT INTO t VALUES ('x')", "INSERT INTO t VALUES ('y')"};
  Error err = db_.ExecSqls(sqls);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Message().rfind("stmt.Exec (", 0), 0u) << err.Message();
  EXPECT_NE(err.Message().find("), sql: 'INSERT INTO t VALUES ('x')'"), std::string::npos);
  EXPECT_EQ(db_.Count(), 0);

  const std::array<std::string_view, 1> bad = {"NOT SQL"};
  EXPECT_EQ(db_.ExecSqls(bad).Message().rfind("failed to prepare statement: 'NOT SQL' (", 0), 0u);
}

TEST_P(BaseDbTest, FunctionErrorRollsBackAndIsReturned) {
  const Error mine = Error::New("mine");
  Error err = db_.TxExec([&](Tx& tx) -> Error {
    EXPECT_THAT(tx.conn().ExecScript("INSERT INTO t VALUES ('z')"), testing::IsOk());
    return mine;
  });
  EXPECT_TRUE(err == mine);
  EXPECT_EQ(db_.Count(), 0);
}

// The store is closed (as verifier.db is by a clean-up) while another thread is in a transaction:
// the transaction ends normally and later uses find the store closed.
TEST_P(BaseDbTest, CloseDuringATransaction) {
  const bool pinned = GetParam();
  Signal inTransaction;
  Signal proceed;
  Error result = Error::New("not run");
  std::thread user([&] {
    result = db_.TxExec([&](Tx& tx) -> Error {
      inTransaction.Fire();
      EXPECT_TRUE(proceed.WaitFor(kNoLimit));
      return tx.conn().ExecScript("INSERT INTO t VALUES ('during')");
    });
  });
  ASSERT_TRUE(inTransaction.WaitFor(kNoLimit));
  std::thread closer([&] { db_.Close(); });
  // On the pool the close ends at once; on the pinned connection it waits for the transaction.
  if (!pinned) closer.join();
  proceed.Fire();
  user.join();
  if (pinned) closer.join();

  EXPECT_TRUE(result.ok()) << result.Message();
  EXPECT_FALSE(db_.IsOpen());
  const Error closed = db_.TxExec([](Tx&) { return Error(); });
  EXPECT_NE(closed.Message().find("hasn't been initialized"), std::string::npos)
      << closed.Message();
}

INSTANTIATE_TEST_SUITE_P(PoolAndPinned, BaseDbTest, ::testing::Bool());

TEST(BaseDbUnopenedTest, TxExecNamesThePath) {
  TestDb db;
  Error err = db.TxExec([](Tx&) { return Error(); });
  EXPECT_EQ(err.Message(), "DB '' hasn't been initialized");
}

}  // namespace
}  // namespace corvqxia::db
