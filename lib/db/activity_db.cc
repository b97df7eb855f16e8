#include "lib/db/activity_db.h"

#include <array>

#include "lib/protocol/codec.h"
#include "lib/runtime/files.h"

namespace corvqxia::db {

namespace {

constexpr char kActivityDbName[] = "activity.db";

constexpr std::string_view kCreateActivityCache =
    "CREATE TABLE IF NOT EXISTS activity_cache ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "level INTEGER NOT NULL, "
    "log_time TIMESTAMP NOT NULL, "
    "actor TEXT NOT NULL, "
    "event TEXT NOT NULL, "
    "display_args JSON NOT NULL)";
constexpr char kInsertActivity[] =
    "INSERT INTO activity_cache (level, log_time, actor, event, display_args) "
    "VALUES (?, ?, ?, ?, ?)";
constexpr char kDeleteActivity[] = "DELETE FROM activity_cache WHERE id = ?";
constexpr char kListActivities[] =
    "SELECT id, level, log_time, actor, event, display_args FROM activity_cache "
    "ORDER BY id ASC LIMIT ?";

}  // namespace

std::string ActivityCtx::MarshalDisplayArgs() const {
  Result<std::string> text = protocol::EncodeJson(DisplayArgs);
  return text.ok() ? *text : "[]";
}

void ActivityCtx::UnmarshalDisplayArgs(std::string_view text) {
  std::vector<std::string> args;
  if (protocol::DecodeJson(text, args).ok()) DisplayArgs = std::move(args);
}

Error activityDb::Init() {
  Result<std::string> path = runtime::GetDataFolder(kActivityDbName);
  if (!path.ok()) return path.error();
  return InitWithPath(*path);
}

Error activityDb::InitWithPath(const std::string& path) {
  MutexLock lock(mutex_);
  if (IsOpen()) return Error();
  // Each event is committed as it is recorded, so that it outlives a crash of the agent: with a
  // write-ahead log a commit costs no wait for the disk.
  RETURN_IF_ERROR(open(path + "?_journal=wal", path));
  static constexpr std::array<std::string_view, 1> kTables = {kCreateActivityCache};
  if (Error err = ExecSqls(kTables); !err.ok()) {
    close();
    return err;
  }
  return Error();
}

Error activityDb::InsertActivityCache(std::span<const ActivityCtx> activities) {
  MutexLock lock(mutex_);
  return ExecSqlWithArgs<ActivityCtx>(
      activities, kInsertActivity, [](Stmt& stmt, const ActivityCtx& a) {
        return stmt.Exec(a.Level, a.LogTime, a.Actor, a.Event, a.MarshalDisplayArgs());
      });
}

Error activityDb::DeleteActivityCache(std::span<const std::int64_t> ids) {
  MutexLock lock(mutex_);
  return ExecSqlWithArgs<std::int64_t>(
      ids, kDeleteActivity, [](Stmt& stmt, const std::int64_t& id) { return stmt.Exec(id); });
}

Error activityDb::ListActivityCache(std::int64_t limit, std::vector<ActivityCtx>& activities) {
  MutexLock lock(mutex_);
  activities.clear();
  return WithConn([&](Connection& conn) -> Error {
    Result<Stmt> stmt = conn.Prepare(kListActivities);
    if (!stmt.ok()) return stmt.error();
    RETURN_IF_ERROR(stmt->Query(limit));
    while (true) {
      Result<bool> row = stmt->Step();
      if (!row.ok()) return row.error();
      if (!*row) return Error();
      Result<Time> logTime = stmt->ColumnTime(2);
      if (!logTime.ok()) return logTime.error();
      ActivityCtx activity{.ID = static_cast<std::uint64_t>(stmt->ColumnInt(0)),
                           .Level = stmt->ColumnInt(1),
                           .LogTime = *logTime,
                           .Actor = stmt->ColumnText(3),
                           .Event = stmt->ColumnText(4),
                           .DisplayArgs = {}};
      activity.UnmarshalDisplayArgs(stmt->ColumnText(5));
      activities.push_back(std::move(activity));
    }
  });
}

activityDb& ActivityDb() {
  static activityDb* db = new activityDb();  // lives until the process ends
  return *db;
}

Error activityDb::Checkpoint() {
  MutexLock lock(mutex_);
  return WithConn(
      [](Connection& conn) { return conn.ExecScript("PRAGMA wal_checkpoint(TRUNCATE)"); });
}

}  // namespace corvqxia::db
