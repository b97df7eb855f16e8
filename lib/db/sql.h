#pragma once

// A thin layer over the SQLite C API (SQLCipher build): connections opened from a connection
// string, a pool of them, transactions with savepoints, and prepared statements with bound text,
// integer, blob and time values, which a connection can also keep for reuse (Connection::Cached).
//
// Every database is opened through the encrypted-file VFS (lib/platform/encrypted_file_vfs.h), so
// that the file system's encryption applies to it.
//
// Connection strings: a file path (or ":memory:"), optionally followed by "?" and parameters of
// the form name=value joined by "&". The parameter "_key" is handed to SQLCipher as the passphrase
// right after the file is opened, so the page key is derived from it with SQLCipher's default key
// derivation. The parameter "_journal=wal" puts the database in write-ahead-log mode with
// synchronous NORMAL: a commit no longer waits for the disk, yet survives the process being
// killed (a power cut may lose the last commits, never the database's consistency).
//
// Errors that come from SQLite are system errors (Error::System) whose code is the system error
// number SQLite recorded for the failure (0 when there is none) and whose text is SQLite's.

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/utils/error.h"
#include "lib/utils/mutex.h"
#include "lib/utils/thread_annotations.h"

namespace corvqxia::db {

// A point in time with nanoseconds.
using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

// Text of the form "2006-01-02 15:04:05.999999999-07:00": UTC, the fraction without its trailing
// zeros (and without the dot when it is zero), the zone offset "+00:00".
std::string FormatTime(Time time);
// Reads FormatTime's form with any zone offset, a "T" in place of the blank, and without fraction
// or zone (taken as UTC). Years outside 1678 to 2261, which a Time cannot hold, are refused.
Result<Time> ParseTime(std::string_view text);

// "no rows in result set": a query that needed a row found none.
const Error& ErrNoRows();

// The system error number carried by an error of this layer (see above).
std::optional<int> SqliteSystemErrno(const Error& error);

// A prepared statement. Positional parameters are numbered from 1.
class Stmt {
 public:
  Stmt(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Stmt();
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&&) = delete;
  Stmt(const Stmt&) = delete;

  Error Bind(int index, std::string_view text);
  Error Bind(int index, const char* text) { return Bind(index, std::string_view(text)); }
  Error Bind(int index, const std::string& text) { return Bind(index, std::string_view(text)); }
  Error Bind(int index, std::int64_t value);
  Error Bind(int index, int value) { return Bind(index, static_cast<std::int64_t>(value)); }
  Error Bind(int index, bool value) { return Bind(index, static_cast<std::int64_t>(value)); }
  Error Bind(int index, std::span<const std::uint8_t> blob);
  Error Bind(int index, Time time) { return Bind(index, FormatTime(time)); }

  // Resets the statement, binds `args` to the parameters 1, 2, ... and runs it to its end.
  template <typename... Args>
  Error Exec(const Args&... args) {
    RETURN_IF_ERROR(Reset());
    RETURN_IF_ERROR(bindAll(1, args...));
    return Step().error();
  }

  // Resets the statement and binds `args`; then Step walks the rows.
  template <typename... Args>
  Error Query(const Args&... args) {
    RETURN_IF_ERROR(Reset());
    return bindAll(1, args...);
  }

  // Runs to the next row: true with a row, false at the end.
  Result<bool> Step();
  Error Reset();

  // Columns of the current row, numbered from 0.
  std::string ColumnText(int column) const;
  std::int64_t ColumnInt(int column) const;
  std::vector<std::uint8_t> ColumnBlob(int column) const;
  Result<Time> ColumnTime(int column) const;

  // The statement's text.
  std::string_view sql() const;

 private:
  Error bindAll(int) { return Error(); }
  template <typename First, typename... Rest>
  Error bindAll(int index, const First& first, const Rest&... rest) {
    RETURN_IF_ERROR(Bind(index, first));
    return bindAll(index + 1, rest...);
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// A statement of a connection's cache (Connection::Cached), lent for one use. The statement is
// reset when the loan ends, so that a query stopped before its last row keeps no read transaction
// open and no bound value stays behind.
class CachedStmt {
 public:
  explicit CachedStmt(Stmt& stmt) : stmt_(&stmt) {}
  ~CachedStmt();
  CachedStmt(CachedStmt&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  CachedStmt& operator=(CachedStmt&&) = delete;
  CachedStmt(const CachedStmt&) = delete;

  Stmt& operator*() const { return *stmt_; }
  Stmt* operator->() const { return stmt_; }

 private:
  Stmt* stmt_;
};

// One open database connection. Used by one thread at a time.
class Connection {
 public:
  // Opens the connection string `dsn` (see above), keying it when the string has a "_key".
  // Failures carry the system error number.
  static Result<std::unique_ptr<Connection>> Open(std::string_view dsn);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Result<Stmt> Prepare(std::string_view sql);
  // The statement of `sql`, prepared on the first call and kept until the connection closes, so
  // that a statement run once per item is parsed once. Meant for the program's own constant
  // statement texts only: each text stays prepared for the connection's life. One loan of a text
  // at a time.
  Result<CachedStmt> Cached(std::string_view sql);
  // Runs `sql`, which may hold several statements, without parameters.
  Error ExecScript(const std::string& sql);

  sqlite3* handle() const { return db_; }

 private:
  // Hashes a statement text, so that a lookup by std::string_view needs no copy.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>()(text);
    }
  };

  explicit Connection(sqlite3* db) : db_(db) {}
  Result<Stmt> prepare(std::string_view sql, unsigned int flags);

  sqlite3* db_;
  // Finalized before db_ closes.
  std::unordered_map<std::string, Stmt, TextHash, std::equal_to<>> cache_;
};

// The error of the last failure on `db`, with its system error number.
Error LastError(sqlite3* db);

class Pool;

// A connection lent by a Pool: back to the pool when destroyed.
class PooledConn {
 public:
  PooledConn() = default;
  PooledConn(Pool* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn_(std::move(conn)) {}
  ~PooledConn();
  PooledConn(PooledConn&& other) noexcept = default;
  PooledConn& operator=(PooledConn&& other) noexcept;

  Connection* operator->() const { return conn_.get(); }
  Connection& operator*() const { return *conn_; }
  explicit operator bool() const { return conn_ != nullptr; }

 private:
  void release();

  Pool* pool_ = nullptr;
  std::unique_ptr<Connection> conn_;
};

// Connections to one database, opened on demand and kept idle for reuse. A pool opened with a key
// keeps no copy of its connection string: it holds only the connection opened with it, and fails
// with "connection pool exhausted" while that one is lent. So does a pool of an in-memory
// database, where each new connection would be another database.
class Pool {
 public:
  // Opens the first connection at once, so that a failure to open shows here.
  static Result<std::unique_ptr<Pool>> Open(std::string_view dsn);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  Result<PooledConn> Acquire();

 private:
  friend class PooledConn;
  explicit Pool(std::string dsn) : dsn_(std::move(dsn)) {}
  void giveBack(std::unique_ptr<Connection> conn);

  static constexpr std::size_t kMaxIdle = 2;

  const std::string dsn_;  // empty for a single-connection pool
  Mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_ GUARDED_BY(mutex_);
};

// A transaction on one connection; rolled back when destroyed without Commit or Rollback.
class Tx {
 public:
  // Begins on `conn`, which the transaction holds (and with it `pin`, when given) to its end.
  static Result<std::unique_ptr<Tx>> Begin(PooledConn conn);
  static Result<std::unique_ptr<Tx>> Begin(Connection& conn, std::unique_lock<Mutex> pin);
  ~Tx();
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  Result<Stmt> Prepare(std::string_view sql) { return conn_.Prepare(sql); }
  Result<CachedStmt> Cached(std::string_view sql) { return conn_.Cached(sql); }
  Connection& conn() { return conn_; }

  Error Commit();
  Error Rollback();

  // Runs `work` inside a savepoint of this transaction: kept (RELEASE) when it succeeds, else its
  // changes alone are undone (ROLLBACK TO, then RELEASE) and its error returned. Savepoints nest;
  // their names come from the nesting depth only.
  Error Savepoint(const std::function<Error()>& work);

 private:
  Tx(Connection& conn, PooledConn lease, std::unique_lock<Mutex> pin)
      : conn_(conn), lease_(std::move(lease)), pin_(std::move(pin)) {}
  static Result<std::unique_ptr<Tx>> begin(std::unique_ptr<Tx> tx);
  // Runs "`verb` sp<depth>" (SAVEPOINT, RELEASE or ROLLBACK TO) through the statement cache.
  Error savepointStmt(std::string_view verb, int depth);

  Connection& conn_;
  PooledConn lease_;
  std::unique_lock<Mutex> pin_;
  bool done_ = false;
  int savepoints_ = 0;  // savepoints open now
};

}  // namespace corvqxia::db
