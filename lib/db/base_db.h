#pragma once

// baseDb: the handle every store shares, with the transaction helpers TxExec, ExecSqlWithArgs and
// ExecSqls.

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "lib/db/sql.h"
#include "lib/utils/error.h"
#include "lib/utils/mutex.h"
#include "lib/utils/thread_annotations.h"

namespace corvqxia::db {

// Receives an open transaction.
using stmtExecFn = std::function<Error(Tx& tx)>;
// Binds one list element to a prepared statement and executes it.
template <typename T>
using fillStmtFn = std::function<Error(Stmt& stmt, const T& entry)>;

// How a list element is named in a failure message: by an identifier only, never by a secret.
inline const std::string& EntryID(const std::string& id) { return id; }
inline std::string EntryID(std::int64_t id) { return std::to_string(id); }

// Runs `sql` in `tx` with `args`, through the connection's statement cache.
template <typename... Args>
Error ExecIn(Tx& tx, std::string_view sql, const Args&... args) {
  ASSIGN_OR_RETURN(CachedStmt stmt, tx.Cached(sql));
  return stmt->Exec(args...);
}

class baseDb {
 public:
  baseDb() = default;
  baseDb(const baseDb&) = delete;
  baseDb& operator=(const baseDb&) = delete;

  // Begins a transaction (on the pinned connection when useConn is set, else on the pool) and runs
  // `fn`; commits when it succeeds, else rolls back and returns its error.
  Error TxExec(const stmtExecFn& fn);

  // One TxExec: prepares `sql` once and fills it with each element of `list` in order; the first
  // failure rolls everything back.
  template <typename T>
  Error ExecSqlWithArgs(std::span<const T> list, std::string_view sql, const fillStmtFn<T>& fill) {
    return TxExec([&](Tx& tx) -> Error {
      Result<Stmt> stmt = tx.Prepare(sql);
      if (!stmt.ok()) {
        return Error::Wrap(fmt::format("failed to prepare statement: '{}'", sql), stmt.error());
      }
      for (const T& entry : list) {
        if (Error err = fill(*stmt, entry); !err.ok()) {
          return Error::Wrap(
              fmt::format("fill statement failed, sql: '{}', entry: {}", sql, EntryID(entry)), err);
        }
      }
      return Error();
    });
  }

  // One TxExec: prepares and executes each statement of `sqls` in order, without parameters.
  Error ExecSqls(std::span<const std::string_view> sqls);

  // Runs `fn` on a connection outside a transaction: the pinned one when useConn is set, else one
  // of the pool.
  Error WithConn(const std::function<Error(Connection& conn)>& fn);

  bool IsOpen() const EXCLUDES(mutex_);
  std::string path() const EXCLUDES(mutex_);

 protected:
  // Opens the connection string `dsn` and records the handle and `path`, closing what was open
  // before.
  Error open(std::string_view dsn, std::string path) EXCLUDES(mutex_);
  // Takes one connection out of the pool and keeps it; every later use goes through it.
  Error pin() EXCLUDES(mutex_);
  // Closes the pinned connection and the handle, once the pinned connection's user is done. A
  // transaction on the pool keeps the pool alive until it ends.
  void close() EXCLUDES(mutex_);

 private:
  // Starts a transaction on the pinned connection when useConn is set, else on the pool, whose
  // ownership `pool` shares until the transaction has ended.
  Error begin(std::shared_ptr<Pool>& pool, std::unique_ptr<Tx>& tx) EXCLUDES(mutex_);
  bool isOpen() const REQUIRES(mutex_) { return db_ != nullptr && (!useConn_ || conn_); }
  Error notInitialized() const REQUIRES(mutex_);
  void closeLocked() REQUIRES(mutex_);

  // Guards the handle fields, and is held by the one user of the pinned connection for its whole
  // use.
  mutable Mutex mutex_;
  std::shared_ptr<Pool> db_ GUARDED_BY(mutex_);
  PooledConn conn_ GUARDED_BY(mutex_);
  std::string path_ GUARDED_BY(mutex_);
  bool useConn_ GUARDED_BY(mutex_) = false;
};

}  // namespace corvqxia::db
