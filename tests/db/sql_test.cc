#include "lib/db/sql.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/open_files.h"
#include "tests/support/result_matchers.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::db {
namespace {

using std::chrono::sys_days;
using testing::DescriptorOf;
using namespace std::chrono_literals;

const Time kMoment = sys_days(std::chrono::year(2024) / 3 / 9) + 13h + 4min + 5s;

TEST(TimeTest, FormatsAsTheDriverDoes) {
  struct Case {
    Time time;
    std::string text;
  };
  const std::vector<Case> cases = {
      {kMoment, "2024-03-09 13:04:05+00:00"},
      {kMoment + 120ms, "2024-03-09 13:04:05.12+00:00"},
      {kMoment + 999999999ns, "2024-03-09 13:04:05.999999999+00:00"},
      {kMoment + 1ns, "2024-03-09 13:04:05.000000001+00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatTime(c.time), c.text);
    Result<Time> parsed = ParseTime(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text;
    EXPECT_EQ(*parsed, c.time) << c.text;
  }
}

TEST(TimeTest, ParsesOtherOffsetsAndRejectsGarbage) {
  struct Case {
    std::string text;
    bool ok;
    Time time;
  };
  const std::vector<Case> cases = {
      {"2024-03-09 15:04:05.5+02:00", true, kMoment + 500ms},
      {"2024-03-09 08:34:05-04:30", true, kMoment},
      {"2024-03-09T13:04:05Z", true, kMoment},
      {"2024-03-09 13:04:05", true, kMoment},
      {"2024-02-30 13:04:05", false, {}},
      {"2024-03-09 13:04", false, {}},
      {"2024-03-09 13:04:05.", false, {}},
      {"2024-03-09 13:04:05+0200", false, {}},
      {"not a time at all!!", false, {}},
      // Outside the years a Time holds: the zero time of other writers, a far date.
      {"0001-01-01 00:00:00+00:00", false, {}},
      {"1677-12-31 23:59:59+00:00", false, {}},
      {"9999-12-31 23:59:59+00:00", false, {}},
      {"1970-01-01 00:00:00+00:00", true, Time{}},
  };
  for (const Case& c : cases) {
    Result<Time> parsed = ParseTime(c.text);
    EXPECT_EQ(parsed.ok(), c.ok) << c.text;
    if (c.ok && parsed.ok()) {
      EXPECT_EQ(*parsed, c.time) << c.text;
    }
  }
}

TEST(ConnectionTest, BindsEveryKindOfValue) {
  Result<std::unique_ptr<Connection>> conn = Connection::Open(":memory:");
  ASSERT_THAT(conn, testing::IsOk());
  ASSERT_THAT((*conn)->ExecScript("CREATE TABLE t(s TEXT, i INTEGER, b BLOB, t TIMESTAMP)"),
              testing::IsOk());
  Result<Stmt> insert = (*conn)->Prepare("INSERT INTO t VALUES (?, ?, ?, ?)");
  ASSERT_THAT(insert, testing::IsOk());
  const std::vector<std::uint8_t> blob = {0, 1, 2, 255};
  const std::string text("it's \"quoted\"; DROP TABLE t; --\0x", 34);
  ASSERT_TRUE(
      insert->Exec(text, std::int64_t{-42}, std::span<const std::uint8_t>(blob), kMoment + 1ns)
          .ok());

  Result<Stmt> select = (*conn)->Prepare("SELECT s, i, b, t FROM t");
  ASSERT_THAT(select, testing::IsOk());
  ASSERT_THAT(select->Query(), testing::IsOk());
  Result<bool> row = select->Step();
  ASSERT_TRUE(row.ok() && *row);
  EXPECT_EQ(select->ColumnText(0), text);
  EXPECT_EQ(select->ColumnInt(1), -42);
  EXPECT_EQ(select->ColumnBlob(2), blob);
  Result<Time> time = select->ColumnTime(3);
  ASSERT_THAT(time, testing::IsOk());
  EXPECT_EQ(*time, kMoment + 1ns);
  row = select->Step();
  ASSERT_THAT(row, testing::IsOk());
  EXPECT_FALSE(*row);
}

TEST(ConnectionTest, FailedOpenCarriesTheSystemErrorNumber) {
  testing::TempMachineRoot root;
  Result<std::unique_ptr<Connection>> conn = Connection::Open(root.DataPath("missing-folder/x.db"));
  ASSERT_FALSE(conn.ok());
  const std::optional<int> code = SqliteSystemErrno(conn.error());
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, ENOENT);
}

TEST(PoolTest, KeyedPoolLendsItsOnlyConnectionOnce) {
  testing::TempMachineRoot root;
  Result<std::unique_ptr<Pool>> pool = Pool::Open(root.DataPath("k.db") + "?_key=abc");
  ASSERT_THAT(pool, testing::IsOk());
  Result<PooledConn> first = (*pool)->Acquire();
  ASSERT_THAT(first, testing::IsOk());
  Result<PooledConn> second = (*pool)->Acquire();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().Message(), "connection pool exhausted");
  *first = PooledConn();
  EXPECT_THAT((*pool)->Acquire(), testing::IsOk());
}

TEST(PoolTest, UnkeyedPoolOpensMoreConnectionsToTheSameFile) {
  testing::TempMachineRoot root;
  Result<std::unique_ptr<Pool>> pool = Pool::Open(root.DataPath("p.db"));
  ASSERT_THAT(pool, testing::IsOk());
  Result<PooledConn> first = (*pool)->Acquire();
  Result<PooledConn> second = (*pool)->Acquire();
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_THAT((*first)->ExecScript("CREATE TABLE t(v); INSERT INTO t VALUES (1)"), testing::IsOk());
  Result<Stmt> select = (*second)->Prepare("SELECT count(*) FROM t");
  ASSERT_THAT(select, testing::IsOk());
  Result<bool> row = select->Step();
  ASSERT_TRUE(row.ok() && *row);
  EXPECT_EQ(select->ColumnInt(0), 1);
}

// An open connection to `path` holding the table t(v) with the values 1 and 2.
std::unique_ptr<Connection> OpenWithTwoRows(const std::string& path) {
  Result<std::unique_ptr<Connection>> conn = Connection::Open(path);
  EXPECT_THAT(conn, testing::IsOk());
  if (!conn.ok()) return nullptr;
  EXPECT_THAT((*conn)->ExecScript("CREATE TABLE t(v); INSERT INTO t VALUES (1), (2)"),
              testing::IsOk());
  return std::move(*conn);
}

// The statement a cache lends for `sql` (null when it fails); the loan ends at once.
Stmt* CachedAddress(Connection& conn, std::string_view sql) {
  Result<CachedStmt> stmt = conn.Cached(sql);
  EXPECT_TRUE(stmt.ok()) << sql;
  return stmt.ok() ? &**stmt : nullptr;
}

TEST(StatementCacheTest, SameTextGivesTheSameStatement) {
  std::unique_ptr<Connection> conn = OpenWithTwoRows(":memory:");
  ASSERT_NE(conn, nullptr);
  const std::string select = "SELECT v FROM t";
  Stmt* first = CachedAddress(*conn, select);
  ASSERT_NE(first, nullptr);
  // Found by its text, not by where the text lives.
  EXPECT_EQ(CachedAddress(*conn, std::string(select)), first);
  EXPECT_NE(CachedAddress(*conn, "SELECT count(*) FROM t"), first);
  EXPECT_EQ(CachedAddress(*conn, select), first);

  Result<CachedStmt> failed = conn->Cached("SELECT v FROM missing");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "no such table: missing");
}

TEST(StatementCacheTest, CachedStatementsAreFinalizedWhenTheConnectionCloses) {
  testing::TempMachineRoot root;
  const std::string path = root.DataPath("c.db");
  std::unique_ptr<Connection> conn = OpenWithTwoRows(path);
  ASSERT_NE(conn, nullptr);
  ASSERT_NE(CachedAddress(*conn, "SELECT v FROM t"), nullptr);
  ASSERT_NE(CachedAddress(*conn, "INSERT INTO t VALUES (?)"), nullptr);
  ASSERT_GE(DescriptorOf(path), 0);
  // A statement left unfinalized would keep the connection, and with it the file, open.
  conn.reset();
  EXPECT_EQ(DescriptorOf(path), -1);
}

TEST(StatementCacheTest, AQueryStoppedEarlyKeepsNoReadTransaction) {
  testing::TempMachineRoot root;
  const std::string path = root.DataPath("r.db");
  std::unique_ptr<Connection> reader = OpenWithTwoRows(path);
  ASSERT_NE(reader, nullptr);
  {
    Result<CachedStmt> select = reader->Cached("SELECT v FROM t ORDER BY v");
    ASSERT_THAT(select, testing::IsOk());
    ASSERT_THAT((*select)->Query(), testing::IsOk());
    Result<bool> row = (*select)->Step();
    ASSERT_TRUE(row.ok() && *row);
    EXPECT_EQ((*select)->ColumnInt(0), 1);
  }
  Result<std::unique_ptr<Connection>> writer = Connection::Open(path);
  ASSERT_THAT(writer, testing::IsOk());
  // A reader still in its read transaction would make this commit fail at once.
  sqlite3_busy_timeout((*writer)->handle(), 0);
  Error written = (*writer)->ExecScript("INSERT INTO t VALUES (3)");
  EXPECT_TRUE(written.ok()) << written.Message();
}

TEST(TxTest, DestroyedTransactionRollsBack) NO_THREAD_SAFETY_ANALYSIS {
  Result<std::unique_ptr<Connection>> conn = Connection::Open(":memory:");
  ASSERT_THAT(conn, testing::IsOk());
  ASSERT_THAT((*conn)->ExecScript("CREATE TABLE t(v)"), testing::IsOk());
  Mutex mutex;
  {
    Result<std::unique_ptr<Tx>> tx = Tx::Begin(**conn, std::unique_lock<Mutex>(mutex));
    ASSERT_THAT(tx, testing::IsOk());
    ASSERT_THAT((*tx)->conn().ExecScript("INSERT INTO t VALUES (1)"), testing::IsOk());
    EXPECT_FALSE(mutex.TryLock(Duration::zero()));
  }
  ASSERT_TRUE(mutex.TryLock(Duration::zero()));
  mutex.Unlock();
  Result<Stmt> count = (*conn)->Prepare("SELECT count(*) FROM t");
  ASSERT_THAT(count, testing::IsOk());
  ASSERT_THAT(count->Step(), testing::IsOk());
  EXPECT_EQ(count->ColumnInt(0), 0);
}

// An in-memory database with the table t(v) and a transaction open on it.
class SavepointTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }

  // A fresh database; the tests that run cases call it once per case.
  void open() {
    tx_.reset();
    Result<std::unique_ptr<Connection>> conn = Connection::Open(":memory:");
    ASSERT_THAT(conn, testing::IsOk());
    conn_ = std::move(*conn);
    ASSERT_THAT(conn_->ExecScript("CREATE TABLE t(v INTEGER)"), testing::IsOk());
    Result<std::unique_ptr<Tx>> tx = Tx::Begin(*conn_, std::unique_lock<Mutex>());
    ASSERT_THAT(tx, testing::IsOk());
    tx_ = std::move(*tx);
  }

  // Inserts `v` into t, then fails when `fail` is set.
  Error insert(int v, bool fail = false) {
    RETURN_IF_ERROR(tx_->conn().ExecScript(fmt::format("INSERT INTO t VALUES ({})", v)));
    return fail ? Error::New(fmt::format("item {} failed", v)) : Error();
  }

  // The values of t once the transaction has committed, in order.
  std::vector<std::int64_t> committedValues() {
    EXPECT_THAT(tx_->Commit(), testing::IsOk());
    std::vector<std::int64_t> values;
    Result<Stmt> select = conn_->Prepare("SELECT v FROM t ORDER BY v");
    EXPECT_THAT(select, testing::IsOk());
    for (Result<bool> row = select->Step(); row.ok() && *row; row = select->Step()) {
      values.push_back(select->ColumnInt(0));
    }
    return values;
  }

  std::unique_ptr<Connection> conn_;
  std::unique_ptr<Tx> tx_;
};

TEST_F(SavepointTest, AFailingItemRollsBackOnlyItsOwnRows) {
  for (int v = 1; v <= 5; ++v) {
    Error err = tx_->Savepoint([&] {
      RETURN_IF_ERROR(insert(v * 10));
      return insert(v * 10 + 1, v == 3);
    });
    EXPECT_EQ(err.ok(), v != 3) << v;
    if (v == 3) {
      EXPECT_EQ(err.Message(), "item 31 failed");
    }
  }
  EXPECT_EQ(committedValues(), (std::vector<std::int64_t>{10, 11, 20, 21, 40, 41, 50, 51}));
}

TEST_F(SavepointTest, NestedSavepointsUndoOnlyTheirOwnLevel) {
  struct Case {
    bool innerFails;
    bool outerFails;
    std::vector<std::int64_t> kept;
  };
  const std::vector<Case> cases = {
      {false, false, {1, 2, 3}},
      {true, false, {1, 3}},
      {false, true, {}},
      {true, true, {}},
  };
  for (const Case& c : cases) {
    open();
    Error outer = tx_->Savepoint([&] {
      RETURN_IF_ERROR(insert(1));
      Error inner = tx_->Savepoint([&] { return insert(2, c.innerFails); });
      EXPECT_EQ(inner.ok(), !c.innerFails);
      // A second savepoint at the same depth after the first has ended.
      RETURN_IF_ERROR(tx_->Savepoint([&] { return Error(); }));
      return insert(3, c.outerFails);
    });
    EXPECT_EQ(outer.ok(), !c.outerFails);
    EXPECT_EQ(committedValues(), c.kept) << c.innerFails << c.outerFails;
  }
}

TEST_F(SavepointTest, AFailedReleaseIsReturned) {
  // Ending the transaction from inside the work takes the savepoint with it.
  Error err = tx_->Savepoint([&] {
    RETURN_IF_ERROR(insert(1));
    return tx_->conn().ExecScript("COMMIT");
  });
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.Message().find("release savepoint"), std::string::npos) << err.Message();
}

}  // namespace
}  // namespace corvqxia::db
