#pragma once

// baseDb: the handle every store shares, with the transaction helpers TxExec, ExecSqlWithArgs and
// ExecSqls.

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "lib/db/sql.h"
#include "lib/utils/error.h"

namespace corvqxia::db {

// Receives an open transaction.
using stmtExecFn = std::function<Error(Tx& tx)>;
// Binds one list element to a prepared statement and executes it.
template <typename T>
using fillStmtFn = std::function<Error(Stmt& stmt, const T& entry)>;

// How a list element is named in a failure message: by an identifier only, never by a secret.
inline const std::string& EntryID(const std::string& id) { return id; }
inline std::string EntryID(std::int64_t id) { return std::to_string(id); }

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

  bool IsOpen() const { return db_ != nullptr; }
  const std::string& path() const { return path_; }

 protected:
  // Opens the connection string `dsn` and records the handle and `path`, closing what was open
  // before.
  Error open(std::string_view dsn, std::string path);
  // Takes one connection out of the pool and keeps it; every later use goes through it.
  Error pin();
  // Closes the pinned connection and the handle.
  void close();

 private:
  // Starts a transaction on the pinned connection when useConn is set, else on the pool.
  Result<std::unique_ptr<Tx>> begin();
  Error notInitialized() const;

  std::unique_ptr<Pool> db_;
  PooledConn conn_;
  std::mutex connMutex_;  // one user of the pinned connection at a time
  std::string path_;
  bool useConn_ = false;
};

}  // namespace corvqxia::db
