#include "lib/db/base_db.h"

#include "lib/db/log.h"

namespace corvqxia::db {

Error baseDb::notInitialized() const {
  return Error::New(fmt::format("DB '{}' hasn't been initialized", path_));
}

Result<std::unique_ptr<Tx>> baseDb::begin() {
  if (useConn_) return Tx::Begin(*conn_, std::unique_lock<std::mutex>(connMutex_));
  Result<PooledConn> conn = db_->Acquire();
  if (!conn.ok()) return conn.error();
  return Tx::Begin(std::move(*conn));
}

Error baseDb::TxExec(const stmtExecFn& fn) {
  if (db_ == nullptr || (useConn_ && !conn_)) return notInitialized();
  Result<std::unique_ptr<Tx>> tx = begin();
  if (!tx.ok()) return Error::Wrap("begin transaction", tx.error());
  if (Error err = fn(**tx); !err.ok()) {
    if (Error rollback = (*tx)->Rollback(); !rollback.ok()) Log().Error("rollback ({})", rollback);
    return err;
  }
  if (Error err = (*tx)->Commit(); !err.ok()) {
    // The destructor rolls back what the failed commit left open.
    return Error::Wrap("commit", err);
  }
  return Error();
}

Error baseDb::ExecSqls(std::span<const std::string_view> sqls) {
  return TxExec([&](Tx& tx) -> Error {
    for (std::string_view sql : sqls) {
      Result<Stmt> stmt = tx.Prepare(sql);
      if (!stmt.ok()) {
        return Error::Wrap(fmt::format("failed to prepare statement: '{}'", sql), stmt.error());
      }
      if (Error err = stmt->Exec(); !err.ok()) {
        return Error::New(fmt::format("stmt.Exec ({}), sql: '{}'", err, sql));
      }
    }
    return Error();
  });
}

Error baseDb::WithConn(const std::function<Error(Connection& conn)>& fn) {
  if (db_ == nullptr || (useConn_ && !conn_)) return notInitialized();
  if (useConn_) {
    std::lock_guard<std::mutex> lock(connMutex_);
    return fn(*conn_);
  }
  Result<PooledConn> conn = db_->Acquire();
  if (!conn.ok()) return conn.error();
  return fn(**conn);
}

Error baseDb::open(std::string_view dsn, std::string path) {
  close();
  Result<std::unique_ptr<Pool>> pool = Pool::Open(dsn);
  if (!pool.ok()) return pool.error();
  db_ = std::move(*pool);
  path_ = std::move(path);
  return Error();
}

Error baseDb::pin() {
  if (db_ == nullptr) return notInitialized();
  Result<PooledConn> conn = db_->Acquire();
  if (!conn.ok()) return conn.error();
  conn_ = std::move(*conn);
  useConn_ = true;
  return Error();
}

void baseDb::close() {
  std::lock_guard<std::mutex> lock(connMutex_);
  conn_ = PooledConn();
  useConn_ = false;
  db_.reset();
}

}  // namespace corvqxia::db
