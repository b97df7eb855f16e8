#include "lib/db/command_db.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "lib/db/log.h"

namespace corvqxia::db {

namespace {

constexpr std::string_view kCreateCommandTable =
    "CREATE TABLE IF NOT EXISTS command_table ("
    "id TEXT PRIMARY KEY, "
    "content_version TEXT NOT NULL, "
    "timeout INTEGER NOT NULL, "
    "run_as TEXT NOT NULL, "
    "script_type TEXT NOT NULL, "
    "run_on TEXT NOT NULL, "
    "trigger TEXT NOT NULL, "
    "log_size_limit INTEGER NOT NULL, "
    "content TEXT NOT NULL)";
constexpr std::string_view kCreateResultTable =
    "CREATE TABLE IF NOT EXISTS result_table ("
    "job_id TEXT PRIMARY KEY, "
    "command_id TEXT NOT NULL, "
    "content_version TEXT NOT NULL, "
    "timeout INTEGER NOT NULL, "
    "run_as TEXT NOT NULL, "
    "trigger_by TEXT NOT NULL, "
    "start_time TIMESTAMP NOT NULL, "
    "end_time TIMESTAMP NOT NULL, "
    "status TEXT NOT NULL, "
    "exit_code INTEGER NOT NULL, "
    "log BLOB NOT NULL)";
constexpr std::string_view kCreateConfigTable =
    "CREATE TABLE IF NOT EXISTS config_table (key TEXT PRIMARY KEY, value TEXT NOT NULL)";

constexpr char kCommandColumns[] =
    "id, content_version, timeout, run_as, script_type, run_on, trigger, log_size_limit, content";
const std::string kInsertCommand =
    fmt::format("INSERT OR REPLACE INTO command_table ({}) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                kCommandColumns);
constexpr char kDeleteCommand[] = "DELETE FROM command_table WHERE id = ?";
const std::string kSelectCommands = fmt::format("SELECT {} FROM command_table", kCommandColumns);
const std::string kSelectCommandByID = kSelectCommands + " WHERE id = ?";

constexpr char kResultColumns[] =
    "job_id, command_id, content_version, timeout, run_as, trigger_by, start_time, end_time, "
    "status, exit_code, log";
const std::string kInsertResult =
    fmt::format("INSERT OR REPLACE INTO result_table ({}) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                kResultColumns);
constexpr char kDeleteResult[] = "DELETE FROM result_table WHERE job_id = ?";
constexpr char kResultStored[] = "SELECT 1 FROM result_table WHERE job_id = ?";
// A negative LIMIT is no limit.
const std::string kSelectResults =
    fmt::format("SELECT {} FROM result_table LIMIT ?", kResultColumns);
const std::string kUnfinished =
    fmt::format("status IN ('{}', '{}')", kStatusWaiting, kStatusRunning);
const std::string kSelectFinishedResults =
    fmt::format("SELECT {} FROM result_table WHERE NOT {} LIMIT ?", kResultColumns, kUnfinished);
const std::string kStopUnfinished =
    fmt::format("UPDATE result_table SET status = '{}' WHERE {}", kStatusStopped, kUnfinished);

constexpr char kSetConfig[] = "INSERT OR REPLACE INTO config_table (key, value) VALUES (?, ?)";
constexpr char kGetConfig[] = "SELECT value FROM config_table WHERE key = ?";

constexpr char kDeleteCommands[] = "DELETE FROM command_table";
constexpr char kDeleteResults[] = "DELETE FROM result_table";

// The bytes of a text, bound as a blob.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

CommandCtx readCommand(const Stmt& stmt) {
  return CommandCtx{.ID = stmt.ColumnText(0),
                    .ContentVersion = stmt.ColumnText(1),
                    .Timeout = stmt.ColumnInt(2),
                    .RunAs = stmt.ColumnText(3),
                    .ScriptType = stmt.ColumnText(4),
                    .RunOn = stmt.ColumnText(5),
                    .Trigger = stmt.ColumnText(6),
                    .LogSizeLimit = stmt.ColumnInt(7),
                    .Content = stmt.ColumnText(8)};
}

Result<CommandResultCtx> readResult(const Stmt& stmt) {
  ASSIGN_OR_RETURN(Time start, stmt.ColumnTime(6));
  ASSIGN_OR_RETURN(Time end, stmt.ColumnTime(7));
  const std::vector<std::uint8_t> log = stmt.ColumnBlob(10);
  return CommandResultCtx{.JobID = stmt.ColumnText(0),
                          .CommandID = stmt.ColumnText(1),
                          .ContentVersion = stmt.ColumnText(2),
                          .Timeout = stmt.ColumnInt(3),
                          .RunAs = stmt.ColumnText(4),
                          .TriggerBy = stmt.ColumnText(5),
                          .StartTime = start,
                          .EndTime = end,
                          .Status = stmt.ColumnText(8),
                          .ExitCode = stmt.ColumnInt(9),
                          .Log = std::string(log.begin(), log.end())};
}

Error fillCommand(Stmt& stmt, const CommandCtx& c) {
  return stmt.Exec(c.ID, c.ContentVersion, c.Timeout, c.RunAs, c.ScriptType, c.RunOn, c.Trigger,
                   c.LogSizeLimit, c.Content);
}

Error fillResult(Stmt& stmt, const CommandResultCtx& r) {
  return stmt.Exec(r.JobID, r.CommandID, r.ContentVersion, r.Timeout, r.RunAs, r.TriggerBy,
                   r.StartTime, r.EndTime, r.Status, r.ExitCode, bytesOf(r.Log));
}

Error fillID(Stmt& stmt, const std::string& id) { return stmt.Exec(id); }

// The one row of `sql` with `arg`, read by `read`; nullopt when there is none.
template <typename T, typename Read>
Result<std::optional<T>> queryOne(baseDb& db, std::string_view sql, const std::string& arg,
                                  const Read& read) {
  std::optional<T> value;
  RETURN_IF_ERROR(db.WithConn([&](Connection& conn) -> Error {
    ASSIGN_OR_RETURN(CachedStmt stmt, conn.Cached(sql));
    RETURN_IF_ERROR(stmt->Query(arg));
    ASSIGN_OR_RETURN(bool row, stmt->Step());
    if (row) value = read(*stmt);
    return Error();
  }));
  return value;
}

}  // namespace

const Error& ErrNotFound() {
  static const Error error = Error::New("not found");
  return error;
}

const Error& ErrAlreadyStored() {
  static const Error error = Error::New("already stored");
  return error;
}

Result<std::unique_ptr<CommandDB>> NewCommandDb(const std::string& path) {
  std::unique_ptr<CommandDB> db(new CommandDB());
  RETURN_IF_ERROR(db->open(path, path));
  static constexpr std::array<std::string_view, 3> kTables = {
      kCreateCommandTable, kCreateResultTable, kCreateConfigTable};
  if (Error err = db->ExecSqls(kTables); !err.ok()) {
    db->close();
    return err;
  }
  return db;
}

Error CommandDB::InsertCommands(std::span<const CommandCtx> commands) {
  MutexLock lock(mutex_);
  return ExecSqlWithArgs<CommandCtx>(commands, kInsertCommand, fillCommand);
}

Error CommandDB::DeleteCommands(std::span<const std::string> ids) {
  MutexLock lock(mutex_);
  return ExecSqlWithArgs<std::string>(ids, kDeleteCommand, fillID);
}

Result<CommandCtx> CommandDB::GetCommand(const std::string& id) {
  Result<std::optional<CommandCtx>> command =
      queryOne<CommandCtx>(*this, kSelectCommandByID, id, readCommand);
  if (!command.ok()) {
    return Error::Wrap(fmt::format("row error, sql: '{}'", kSelectCommandByID), command.error());
  }
  if (!command->has_value()) return ErrNotFound();
  return std::move(**command);
}

Error CommandDB::ListCommands(std::vector<CommandCtx>& commands) {
  MutexLock lock(mutex_);
  commands.clear();
  return WithConn([&](Connection& conn) -> Error {
    ASSIGN_OR_RETURN(CachedStmt stmt, conn.Cached(kSelectCommands));
    while (true) {
      ASSIGN_OR_RETURN(bool row, stmt->Step());
      if (!row) return Error();
      commands.push_back(readCommand(*stmt));
    }
  });
}

Error CommandDB::InsertCommandResults(std::span<const CommandResultCtx> results) {
  MutexLock lock(mutex_);
  return ExecSqlWithArgs<CommandResultCtx>(results, kInsertResult, fillResult);
}

Error CommandDB::InsertNewCommandResult(const CommandResultCtx& result) {
  MutexLock lock(mutex_);
  return TxExec([&](Tx& tx) -> Error {
    {
      ASSIGN_OR_RETURN(CachedStmt stored, tx.Cached(kResultStored));
      RETURN_IF_ERROR(stored->Query(result.JobID));
      ASSIGN_OR_RETURN(bool row, stored->Step());
      if (row) return ErrAlreadyStored();
    }
    ASSIGN_OR_RETURN(CachedStmt insert, tx.Cached(kInsertResult));
    return fillResult(*insert, result);
  });
}

Error CommandDB::DeleteCommandResults(std::span<const std::string> jobIDs) {
  MutexLock lock(mutex_);
  return ExecSqlWithArgs<std::string>(jobIDs, kDeleteResult, fillID);
}

Error CommandDB::ListCommandResults(std::vector<CommandResultCtx>& results) {
  return listResults(kSelectResults, -1, results);
}

Error CommandDB::ListFinishedCommandResults(std::int64_t limit,
                                            std::vector<CommandResultCtx>& results) {
  return listResults(kSelectFinishedResults, limit, results);
}

Error CommandDB::listResults(std::string_view sql, std::int64_t limit,
                             std::vector<CommandResultCtx>& results) {
  MutexLock lock(mutex_);
  results.clear();
  return WithConn([&](Connection& conn) -> Error {
    ASSIGN_OR_RETURN(CachedStmt stmt, conn.Cached(sql));
    RETURN_IF_ERROR(stmt->Query(limit));
    while (true) {
      ASSIGN_OR_RETURN(bool row, stmt->Step());
      if (!row) return Error();
      ASSIGN_OR_RETURN(CommandResultCtx result, readResult(*stmt));
      results.push_back(std::move(result));
    }
  });
}

Error CommandDB::SetConfig(const std::string& key, const std::string& value) {
  return TxExec([&](Tx& tx) { return ExecIn(tx, kSetConfig, key, value); });
}

Result<std::string> CommandDB::GetConfig(const std::string& key) {
  Result<std::optional<std::string>> value = queryOne<std::string>(
      *this, kGetConfig, key, [](const Stmt& stmt) { return stmt.ColumnText(0); });
  if (!value.ok()) return value.error();
  if (!value->has_value()) return ErrNotFound();
  return std::move(**value);
}

Error CommandDB::Clear() {
  return TxExec([](Tx& tx) -> Error {
    RETURN_IF_ERROR(ExecIn(tx, kDeleteCommands));
    return ExecIn(tx, kDeleteResults);
  });
}

Error CommandDB::SetAbortedResultsStopped() {
  MutexLock lock(mutex_);
  return TxExec([](Tx& tx) { return ExecIn(tx, kStopUnfinished); });
}

Error CommandDB::Close() {
  MutexLock lock(mutex_);
  if (!IsOpen()) {
    Log().Warning("command db is not working");
    return Error();
  }
  close();
  return Error();
}

}  // namespace corvqxia::db
