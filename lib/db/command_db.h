#pragma once

// cmd.db: the script commands the identity cloud assigned to this device, the result record of
// every job from the moment it is queued until the cloud has its outcome, and a small key/value
// table of scheduler settings. Opened with a plain path (no key), used through the pool.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/db/base_db.h"
#include "lib/db/sql.h"
#include "lib/utils/error.h"
#include "lib/utils/mutex.h"

namespace corvqxia::db {

// "not found": GetCommand or GetConfig found no row.
const Error& ErrNotFound();
// "already stored": InsertNewCommandResult found a result of the job.
const Error& ErrAlreadyStored();

// The setting that holds the boot time (whole seconds since the Unix epoch, decimal text) for
// which boot-triggered commands were last handled.
inline constexpr char kSystemUptimeKey[] = "system_uptime";

// Job statuses. "waiting" and "running" are unfinished; every other status is finished.
inline constexpr char kStatusWaiting[] = "waiting";
inline constexpr char kStatusRunning[] = "running";
inline constexpr char kStatusStopped[] = "stopped";

// One command definition as the cloud sent it.
struct CommandCtx {
  std::string ID;
  std::string ContentVersion;
  std::int64_t Timeout = 0;  // seconds
  std::string RunAs;
  std::string ScriptType;  // "powershell", "batch" or "shell"
  std::string RunOn;       // "eventTrigger" for commands started by a local event
  std::string Trigger;     // for event-triggered commands: "signin" or "bootup"
  std::int64_t LogSizeLimit = 0;
  std::string Content;  // the script, Base64-encoded

  friend bool operator==(const CommandCtx&, const CommandCtx&) = default;
};

// One job's result.
struct CommandResultCtx {
  std::string JobID;
  std::string CommandID;
  std::string ContentVersion;
  std::int64_t Timeout = 0;
  std::string RunAs;
  std::string TriggerBy;
  Time StartTime{};  // the zero time, Time{}, until the job starts
  Time EndTime{};    // the zero time until the job ends
  std::string Status;
  std::int64_t ExitCode = -1;
  std::string Log;  // the job's combined output, as bytes; empty until it ends

  friend bool operator==(const CommandResultCtx&, const CommandResultCtx&) = default;
};

// Commands and results are named in failure messages by their identifiers only, never by a script
// or its output.
inline const std::string& EntryID(const CommandCtx& command) { return command.ID; }
inline const std::string& EntryID(const CommandResultCtx& result) { return result.JobID; }

class CommandDB : public baseDb {
 public:
  // Writes a command (all columns, replacing a row of the same id) per element, in one
  // transaction; a failing element rolls the whole batch back.
  Error InsertCommands(std::span<const CommandCtx> commands);
  Error DeleteCommands(std::span<const std::string> ids);
  // ErrNotFound() when no row has `id`; another failure: "row error, sql: '...' (cause)".
  Result<CommandCtx> GetCommand(const std::string& id);
  // Every command, in no fixed order; on a failure while reading, `commands` holds the commands
  // read so far.
  Error ListCommands(std::vector<CommandCtx>& commands);

  // Writes a result (all columns, replacing the job's previous record) per element, in one
  // transaction. A result is kept whether or not its command is still stored.
  Error InsertCommandResults(std::span<const CommandResultCtx> results);
  // Writes the first result of a job, in one transaction: ErrAlreadyStored(), and nothing written,
  // when the store holds a result of that job.
  Error InsertNewCommandResult(const CommandResultCtx& result);
  // Deletes the results of these jobs. Results leave the store only through this call and Clear.
  Error DeleteCommandResults(std::span<const std::string> jobIDs);
  // Every result. Both lists stop at the first row that cannot be read and leave the rows read
  // so far in `results`, with that row's error.
  Error ListCommandResults(std::vector<CommandResultCtx>& results);
  // At most `limit` finished results, in no fixed order.
  Error ListFinishedCommandResults(std::int64_t limit, std::vector<CommandResultCtx>& results);

  Error SetConfig(const std::string& key, const std::string& value);
  // ErrNotFound() when the key was never set.
  Result<std::string> GetConfig(const std::string& key);

  // Empties the commands and the results in one transaction; the settings stay.
  Error Clear();
  // Turns every unfinished result ("waiting" or "running") into "stopped": jobs cut short by a
  // service stop end as stopped and are uploaded like any finished job.
  Error SetAbortedResultsStopped();

  // Closes the database; a store that is not open logs "command db is not working" and succeeds.
  Error Close();

 private:
  friend Result<std::unique_ptr<CommandDB>> NewCommandDb(const std::string& path);
  Error listResults(std::string_view sql, std::int64_t limit,
                    std::vector<CommandResultCtx>& results);

  Mutex mutex_;
};

// Opens `path` (no key) and creates the three tables, when missing, in one transaction. Any
// failure is returned and no store is given.
Result<std::unique_ptr<CommandDB>> NewCommandDb(const std::string& path);

}  // namespace corvqxia::db
