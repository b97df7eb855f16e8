#include "lib/db/sql.h"

#include <fmt/format.h>

#include <charconv>
#include <cstring>
#include <utility>

#include "lib/db/log.h"
#include "lib/platform/encrypted_file_vfs.h"

namespace corvqxia::db {

namespace {

constexpr int kBusyTimeoutMs = 5000;
// The whole years that a Time holds with any zone offset.
constexpr int kFirstYear = 1678;
constexpr int kLastYear = 2261;

const char* errorText(int code) { return sqlite3_errstr(code); }

// The value of the parameter `name` in the query part of a connection string, pointing into it:
// the key is never copied.
std::optional<std::string_view> dsnParam(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      return pair.substr(eq + 1);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

bool parseInt(std::string_view text, int& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string FormatTime(Time time) {
  using namespace std::chrono;
  const sys_days day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss<nanoseconds> clock(time - day);
  std::string text =
      fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  if (const auto fraction = clock.subseconds().count(); fraction != 0) {
    std::string digits = fmt::format("{:09}", fraction);
    digits.erase(digits.find_last_not_of('0') + 1);
    text += "." + digits;
  }
  return text + "+00:00";
}

Result<Time> ParseTime(std::string_view text) {
  using namespace std::chrono;
  const Error bad = Error::New(fmt::format("cannot parse time {:?}", std::string(text)));
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' ||
      (text[10] != ' ' && text[10] != 'T') || text[13] != ':' || text[16] != ':') {
    return bad;
  }
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!parseInt(text.substr(0, 4), y) || !parseInt(text.substr(5, 2), mo) ||
      !parseInt(text.substr(8, 2), d) || !parseInt(text.substr(11, 2), h) ||
      !parseInt(text.substr(14, 2), mi) || !parseInt(text.substr(17, 2), s)) {
    return bad;
  }
  const year_month_day date{year(y), month(static_cast<unsigned>(mo)),
                            day(static_cast<unsigned>(d))};
  // Years outside these would overflow the nanoseconds of a Time.
  if (!date.ok() || y < kFirstYear || y > kLastYear || h > 23 || mi > 59 || s > 59) return bad;
  std::string_view rest = text.substr(19);
  long long nanos = 0;
  if (!rest.empty() && rest[0] == '.') {
    std::size_t n = 1;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    if (n == 1 || n > 10) return bad;
    std::string digits(rest.substr(1, n - 1));
    digits.resize(9, '0');
    nanos = std::stoll(digits);
    rest.remove_prefix(n);
  }
  minutes offset{0};
  if (rest == "Z") {
    rest = {};
  } else if (!rest.empty()) {
    int oh = 0, om = 0;
    if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':' ||
        !parseInt(rest.substr(1, 2), oh) || !parseInt(rest.substr(4, 2), om)) {
      return bad;
    }
    offset = hours(oh) + minutes(om);
    if (rest[0] == '-') offset = -offset;
  }
  return Time(sys_days(date) + hours(h) + minutes(mi) + seconds(s) + nanoseconds(nanos) - offset);
}

const Error& ErrNoRows() {
  static const Error error = Error::New("no rows in result set");
  return error;
}

std::optional<int> SqliteSystemErrno(const Error& error) { return error.SystemCode(); }

Error LastError(sqlite3* db) {
  if (db == nullptr) return Error::System(0, errorText(SQLITE_NOMEM));
  return Error::System(sqlite3_system_errno(db), sqlite3_errmsg(db));
}

// Stmt

Stmt::~Stmt() { sqlite3_finalize(stmt_); }

Stmt::Stmt(Stmt&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Error Stmt::Bind(int index, std::string_view text) {
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK) {
    return LastError(db_);
  }
  return Error();
}

Error Stmt::Bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return LastError(db_);
  return Error();
}

Error Stmt::Bind(int index, std::span<const std::uint8_t> blob) {
  // A zero-length blob is still a blob, never NULL.
  static constexpr std::uint8_t kEmpty = 0;
  if (sqlite3_bind_blob64(stmt_, index, blob.empty() ? &kEmpty : blob.data(), blob.size(),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
    return LastError(db_);
  }
  return Error();
}

Result<bool> Stmt::Step() {
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW:
      return true;
    case SQLITE_DONE:
      return false;
    default:
      return LastError(db_);
  }
}

Error Stmt::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  return Error();
}

std::string Stmt::ColumnText(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (text == nullptr) return {};
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::int64_t Stmt::ColumnInt(int column) const { return sqlite3_column_int64(stmt_, column); }

std::vector<std::uint8_t> Stmt::ColumnBlob(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  if (data == nullptr) return {};
  return {data, data + sqlite3_column_bytes(stmt_, column)};
}

Result<Time> Stmt::ColumnTime(int column) const { return ParseTime(ColumnText(column)); }

std::string_view Stmt::sql() const { return sqlite3_sql(stmt_); }

CachedStmt::~CachedStmt() {
  if (stmt_ != nullptr) (void)stmt_->Reset();
}

// Connection

Result<std::unique_ptr<Connection>> Connection::Open(std::string_view dsn) {
  const std::size_t question = dsn.find('?');
  const std::string path(dsn.substr(0, question));
  std::optional<std::string_view> key;
  std::optional<std::string_view> journal;
  if (question != std::string_view::npos) {
    key = dsnParam(dsn.substr(question + 1), "_key");
    journal = dsnParam(dsn.substr(question + 1), "_journal");
  }

  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, platform::EncryptedFileVfsName()) != SQLITE_OK) {
    Error error = LastError(db);
    sqlite3_close_v2(db);
    return error;
  }
  sqlite3_extended_result_codes(db, 1);
  // Connections of a pool write to the same file: a writer waits for another's lock.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  std::unique_ptr<Connection> conn(new Connection(db));
  if (key.has_value()) {
    if (sqlite3_key(db, key->data(), static_cast<int>(key->size())) != SQLITE_OK) {
      return LastError(db);
    }
  }
  if (journal == "wal") {
    RETURN_IF_ERROR(conn->ExecScript("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL"));
  }
  return conn;
}

Connection::~Connection() {
  cache_.clear();
  sqlite3_close_v2(db_);
}

Result<Stmt> Connection::prepare(std::string_view sql, unsigned int flags) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), flags, &stmt, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(stmt);
    return LastError(db_);
  }
  return Stmt(db_, stmt);
}

Result<Stmt> Connection::Prepare(std::string_view sql) { return prepare(sql, 0); }

Result<CachedStmt> Connection::Cached(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    ASSIGN_OR_RETURN(Stmt stmt, prepare(sql, SQLITE_PREPARE_PERSISTENT));
    it = cache_.emplace(std::string(sql), std::move(stmt)).first;
  }
  return CachedStmt(it->second);
}

Error Connection::ExecScript(const std::string& sql) {
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return LastError(db_);
  }
  return Error();
}

// PooledConn and Pool

PooledConn::~PooledConn() { release(); }

PooledConn& PooledConn::operator=(PooledConn&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::exchange(other.pool_, nullptr);
    conn_ = std::move(other.conn_);
  }
  return *this;
}

void PooledConn::release() {
  if (pool_ != nullptr && conn_ != nullptr) pool_->giveBack(std::move(conn_));
  conn_.reset();
}

Result<std::unique_ptr<Pool>> Pool::Open(std::string_view dsn) {
  const std::size_t question = dsn.find('?');
  const bool keyed =
      question != std::string_view::npos && dsnParam(dsn.substr(question + 1), "_key").has_value();
  // Every connection to ":memory:" would be a database of its own.
  const bool single = keyed || dsn.find(":memory:") != std::string_view::npos;
  Result<std::unique_ptr<Connection>> first = Connection::Open(dsn);
  if (!first.ok()) return first.error();
  std::unique_ptr<Pool> pool(new Pool(single ? std::string() : std::string(dsn)));
  pool->giveBack(std::move(*first));
  return pool;
}

Pool::~Pool() = default;

Result<PooledConn> Pool::Acquire() {
  {
    MutexLock lock(mutex_);
    if (!idle_.empty()) {
      std::unique_ptr<Connection> conn = std::move(idle_.back());
      idle_.pop_back();
      return PooledConn(this, std::move(conn));
    }
  }
  if (dsn_.empty()) return Error::New("connection pool exhausted");
  Result<std::unique_ptr<Connection>> conn = Connection::Open(dsn_);
  if (!conn.ok()) return conn.error();
  return PooledConn(this, std::move(*conn));
}

void Pool::giveBack(std::unique_ptr<Connection> conn) {
  MutexLock lock(mutex_);
  // A single-connection pool keeps its connection whatever the limit.
  if (idle_.size() < kMaxIdle || dsn_.empty()) idle_.push_back(std::move(conn));
}

// Tx

Result<std::unique_ptr<Tx>> Tx::Begin(PooledConn conn) {
  Connection& raw = *conn;
  return begin(std::unique_ptr<Tx>(new Tx(raw, std::move(conn), {})));
}

Result<std::unique_ptr<Tx>> Tx::Begin(Connection& conn, std::unique_lock<Mutex> pin) {
  return begin(std::unique_ptr<Tx>(new Tx(conn, PooledConn(), std::move(pin))));
}

Result<std::unique_ptr<Tx>> Tx::begin(std::unique_ptr<Tx> tx) {
  if (Error err = tx->conn_.ExecScript("BEGIN"); !err.ok()) {
    tx->done_ = true;
    return err;
  }
  return tx;
}

Tx::~Tx() {
  if (!done_) {
    if (Error err = Rollback(); !err.ok()) Log().Error("rollback ({})", err);
  }
}

Error Tx::Commit() {
  if (done_) return Error::New("transaction has already been committed or rolled back");
  if (Error err = conn_.ExecScript("COMMIT"); !err.ok()) return err;
  done_ = true;
  return Error();
}

Error Tx::Rollback() {
  if (done_) return Error::New("transaction has already been committed or rolled back");
  done_ = true;
  return conn_.ExecScript("ROLLBACK");
}

Error Tx::savepointStmt(std::string_view verb, int depth) {
  ASSIGN_OR_RETURN(CachedStmt stmt, conn_.Cached(fmt::format("{} sp{}", verb, depth)));
  return stmt->Exec();
}

Error Tx::Savepoint(const std::function<Error()>& work) {
  if (done_) return Error::New("transaction has already been committed or rolled back");
  const int depth = savepoints_;
  RETURN_IF_ERROR(savepointStmt("SAVEPOINT", depth));
  ++savepoints_;
  Error err = work();
  if (!err.ok()) {
    if (Error undo = savepointStmt("ROLLBACK TO", depth); !undo.ok()) {
      Log().Error("rollback to savepoint ({})", undo);
    }
  }
  Error release = savepointStmt("RELEASE", depth);
  --savepoints_;
  if (!err.ok()) {
    if (!release.ok()) Log().Error("release savepoint ({})", release);
    return err;
  }
  if (!release.ok()) return Error::Wrap("release savepoint", release);
  return Error();
}

}  // namespace corvqxia::db
