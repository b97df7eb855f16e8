#include "lib/db/base_db.h"

#include "lib/db/log.h"

namespace corvqxia::db {
namespace {

// Hands a transaction that began to `tx`; a failure to begin, wrapped.
Error started(Result<std::unique_ptr<Tx>> begun, std::unique_ptr<Tx>& tx) {
  if (!begun.ok()) return Error::Wrap("begin transaction", begun.error());
  tx = std::move(*begun);
  return Error();
}

}  // namespace

Error baseDb::notInitialized() const {
  return Error::New(fmt::format("DB '{}' hasn't been initialized", path_));
}

bool baseDb::IsOpen() const {
  MutexLock lock(mutex_);
  return db_ != nullptr;
}

std::string baseDb::path() const {
  MutexLock lock(mutex_);
  return path_;
}

// The lock taken for a pinned connection moves into the transaction, which holds it to its end;
// the analysis cannot follow it there.
Error baseDb::begin(std::shared_ptr<Pool>& pool,
                    std::unique_ptr<Tx>& tx) NO_THREAD_SAFETY_ANALYSIS {
  std::unique_lock<Mutex> lock(mutex_);
  if (!isOpen()) return notInitialized();
  if (useConn_) return started(Tx::Begin(*conn_, std::move(lock)), tx);
  pool = db_;
  lock.unlock();
  Result<PooledConn> conn = pool->Acquire();
  if (!conn.ok()) return Error::Wrap("begin transaction", conn.error());
  return started(Tx::Begin(std::move(*conn)), tx);
}

Error baseDb::TxExec(const stmtExecFn& fn) {
  std::shared_ptr<Pool> pool;  // declared first: outlives the transaction
  std::unique_ptr<Tx> tx;
  RETURN_IF_ERROR(begin(pool, tx));
  if (Error err = fn(*tx); !err.ok()) {
    if (Error rollback = tx->Rollback(); !rollback.ok()) Log().Error("rollback ({})", rollback);
    return err;
  }
  if (Error err = tx->Commit(); !err.ok()) {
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
  std::shared_ptr<Pool> pool;  // declared first: outlives the connection taken from it
  {
    MutexLock lock(mutex_);
    if (!isOpen()) return notInitialized();
    if (useConn_) return fn(*conn_);
    pool = db_;
  }
  Result<PooledConn> conn = pool->Acquire();
  if (!conn.ok()) return conn.error();
  return fn(**conn);
}

Error baseDb::open(std::string_view dsn, std::string path) {
  MutexLock lock(mutex_);
  closeLocked();
  Result<std::unique_ptr<Pool>> pool = Pool::Open(dsn);
  if (!pool.ok()) return pool.error();
  db_ = std::move(*pool);
  path_ = std::move(path);
  return Error();
}

Error baseDb::pin() {
  MutexLock lock(mutex_);
  if (db_ == nullptr) return notInitialized();
  Result<PooledConn> conn = db_->Acquire();
  if (!conn.ok()) return conn.error();
  conn_ = std::move(*conn);
  useConn_ = true;
  return Error();
}

void baseDb::close() {
  MutexLock lock(mutex_);
  closeLocked();
}

void baseDb::closeLocked() {
  conn_ = PooledConn();
  useConn_ = false;
  db_.reset();
}

}  // namespace corvqxia::db
