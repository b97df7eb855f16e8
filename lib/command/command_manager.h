#pragma once

// The scheduler of script commands: turns a request to run a command (from the identity cloud, a
// user's sign-in or the computer's boot) into a job, keeps the job's result record in the command
// store current ("waiting", "running", then its final status), runs the jobs one at a time with
// the runners and stops a command's job on request.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/channel_manager/conversation_port.h"
#include "lib/channel_manager/request_manager.h"
#include "lib/command/command_queue.h"
#include "lib/command/download_queue.h"
#include "lib/command/job_manager.h"
#include "lib/command/runner.h"
#include "lib/db/command_db.h"
#include "lib/protocol/command.h"
#include "lib/runtime/flag_watcher.h"
#include "lib/utils/atomic_setter.h"
#include "lib/utils/clock.h"
#include "lib/utils/duration.h"
#include "lib/utils/error.h"
#include "lib/utils/mutex.h"
#include "lib/utils/signal.h"
#include "lib/utils/thread_annotations.h"

namespace corvqxia::command {

// Final job statuses; "waiting", "running" and "stopped" are the store's.
inline constexpr char kStatusSuccess[] = "success";
inline constexpr char kStatusFailed[] = "failed";
inline constexpr char kStatusTimeout[] = "timeout";

// Stored commands started by a local event have this RunOn, and the event as Trigger.
inline constexpr char kRunOnEventTrigger[] = "eventTrigger";
inline constexpr char kTriggerSignIn[] = "signin";
inline constexpr char kTriggerBootUp[] = "bootup";

inline constexpr std::size_t kQueueCapacity = 100;
// How long queuing a job waits for room, and taking out waiting jobs for putting the others back.
inline constexpr Duration kQueueWait = std::chrono::milliseconds(100);
// How long the runner worker waits for a job once woken.
inline constexpr Duration kPopWait = std::chrono::milliseconds(10);
// How long the runner worker waits, after the stop, for the running job to end.
inline constexpr Duration kJoinWait = std::chrono::seconds(1);
// How long the cloud is given to answer a list request, and a download request.
inline constexpr Duration kListTimeout = std::chrono::seconds(60);
inline constexpr Duration kDownloadTimeout = std::chrono::seconds(10);
// How long the first synchronisation of a connection waits for it to come online.
inline constexpr Duration kFirstSyncWait = std::chrono::seconds(10);
// The most results one upload pass fetches.
inline constexpr std::int64_t kUploadChunkSize = 100;
// The pause of the synchronisation and upload workers after a failure.
inline constexpr Duration kRetryPause = std::chrono::seconds(1);
// A command's time-out beyond this is taken as this (a longer one would overflow a Duration).
inline constexpr std::int64_t kMaxTimeoutSeconds = 100LL * 365 * 24 * 3600;

// The computer's last start, in whole seconds since the Unix epoch.
using BootTimeFunc = std::function<Result<std::uint64_t>()>;

// How far apart two readings of the boot time may be and still name the same boot. The boot time
// is the clock less the time since the start, rounded down to the second: two readings differ by a
// second now and then, and by as much as the clock is corrected in between. A reboot moves it by
// at least the length of the boot before plus the restart itself.
inline constexpr std::uint64_t kSameBootToleranceSeconds = 10;

inline bool SameBoot(std::uint64_t last, std::uint64_t current) {
  return (last > current ? last - current : current - last) <= kSameBootToleranceSeconds;
}

// What the scheduler works on: the process's own objects in the service, stand-ins in tests.
struct CommandEnv {
  std::shared_ptr<db::CommandDB> store;
  std::shared_ptr<IRunnerFactory> runners;
  BootTimeFunc bootTime;
  // Where requests and results are sent, and the flags that say whether it is online.
  channel_manager::IConversationPort& conversation;
  runtime::FlagWatcher& flags;
  const Clock& clock = Clock::System();
  // How long queuing a job waits for room, and taking out waiting jobs for putting the others
  // back.
  Duration queueWait = kQueueWait;
};

// What the cloud's messages and the sign-in pipe ask of the scheduler.
class ICommandManager {
 public:
  virtual ~ICommandManager() = default;

  // Queues a job `jobID` of the stored command `commandID`, started by `trigger`; false when the
  // command is not stored, a result of the job is stored already (a repeated start), or the job
  // could not be queued. `contentVersion` is not compared.
  virtual bool EnqueueCommand(const std::string& jobID, const std::string& commandID,
                              const std::string& contentVersion, const std::string& trigger) = 0;
  // Queues one job for every sign-in-triggered command, whoever signed in.
  virtual void HandleUserSignIn(const std::string& domain, const std::string& username) = 0;
  // Removes the command's waiting jobs (marked "stopped") and stops its running job.
  virtual void StopCommand(const std::string& commandID) = 0;
  // Applies a change event: downloads new and changed content, changes time-outs and triggers in
  // place, deletes `deleted` (stored commands missing from `items` stay).
  virtual void UpdateCommands(const std::vector<protocol::CommandListItem>& items,
                              const std::vector<protocol::DeletedCommand>& deleted) = 0;
};

class CommandManager : public ICommandManager {
 public:
  // `abortCtx` is the service's stop signal.
  CommandManager(CommandEnv env, std::size_t queueCapacity, Context abortCtx);

  // One pass of the runner worker: waits for a queued job and runs it. False when it ran none.
  bool RunCommand() EXCLUDES(lock_);

  bool EnqueueCommand(const std::string& jobID, const std::string& commandID,
                      const std::string& contentVersion, const std::string& trigger) override
      EXCLUDES(lock_);
  void HandleUserSignIn(const std::string& domain, const std::string& username) override
      EXCLUDES(lock_);
  // Queues one job for every boot-triggered command when the computer booted since this was last
  // done (the "system_uptime" setting); true when it did.
  bool HandleSystemBootup() EXCLUDES(lock_);
  void StopCommand(const std::string& commandID) override EXCLUDES(lock_);

  // Closes the job manager, cancelling the running job; the signal is given once it has ended.
  Signal Join();
  bool isAborted() const { return abortCtx_.Cancelled(); }
  // The service's stop signal.
  const Context& abortContext() const { return abortCtx_; }

  // Synchronisation with the cloud.
  //
  // Waits at most `wait` (negative: no limit) for the conversation to be online, asks for the
  // cloud's list of commands and makes the stored ones equal to it: deletes those it lacks,
  // changes time-outs and triggers in place and queues new content for download. True when the
  // list was applied.
  bool SyncCommands(const Context& abort, Duration wait) EXCLUDES(lock_);
  void UpdateCommands(const std::vector<protocol::CommandListItem>& items,
                      const std::vector<protocol::DeletedCommand>& deleted) override
      EXCLUDES(lock_);
  // Waits until online and a download is listed, then downloads and stores that one command. A
  // failed request puts it back at the end of the list. ErrAborted() once `abort` ends.
  Error DownloadCommand(const Context& abort);
  // Waits until online and results are finished, then sends at most kUploadChunkSize of them on
  // "commandFinish", deleting each only once the conversation has written it to the connection.
  // Success when the service stops while waiting.
  Error UploadResults();

  // The answers the "commandList" and "commandDownload" handlers hand over.
  const std::shared_ptr<channel_manager::IRequestManager>& GetListHandler() const {
    return listHandler_;
  }
  const std::shared_ptr<channel_manager::IRequestManager>& GetDownloadHandler() const {
    return downloadHandler_;
  }

 private:
  // A job taken from the queue and marked running, with what its run needs.
  struct startedJob {
    Job job;
    db::CommandCtx command;
    std::optional<Context> context;  // none when the job manager is closed
  };

  // Steps of RunCommand under the scheduler lock: the next job, marked "running" and registered.
  std::optional<startedJob> startNextJob() EXCLUDES(lock_);
  // Runs the job and writes its final record; its final status, empty when it did not run.
  std::string runJob(startedJob& started) EXCLUDES(lock_);
  // Writes the job's "waiting" record and queues it; false, with the stored record left as it is,
  // when a record of the job ID is stored already.
  bool initializeNewCommand(Job job, const db::CommandCtx& command) REQUIRES(lock_);
  // A job for every stored command that the local event `trigger` starts; false when the stored
  // commands cannot be listed. `onFailure` logs each job that could not be queued.
  bool enqueueTriggered(const std::string& trigger,
                        const std::function<void(const std::string& commandID)>& onFailure)
      REQUIRES(lock_);
  // Takes the jobs of `commandIDs` out of the queue and marks them "stopped".
  Error removeWaitingCommands(const std::vector<std::string>& commandIDs) REQUIRES(lock_);
  // The job's record as `status` ended it: ExitCode, EndTime and Log as given.
  db::CommandResultCtx resultRecord(const Job& job, const db::CommandCtx& command,
                                    const std::string& status, db::Time endTime,
                                    std::int64_t exitCode, std::string log) const;
  Error writeResult(const db::CommandResultCtx& result);
  db::Time now() const;
  // Applies a comparison with the cloud: deletes `deleted` with their waiting jobs, stores
  // `changed` and updates the download list.
  Error update(const std::vector<std::string>& downloads,
               const std::vector<db::CommandCtx>& changed, const std::vector<std::string>& deleted)
      REQUIRES(lock_);
  bool waitOnline(const Context& abort, Duration wait) const;

  Mutex lock_;  // the scheduler lock
  const Context abortCtx_;
  // Set while jobs may be waiting in the queue.
  utils::AtomicSetter commandTriggered_;
  // Set while finished results may be waiting for upload; starts set for results left from an
  // earlier run.
  utils::AtomicSetter resultUpdated_;
  CommandQueue waitingQueue_;
  const CommandEnv env_;
  JobManager jobManager_;
  const std::shared_ptr<channel_manager::IRequestManager> listHandler_;
  const std::shared_ptr<channel_manager::IRequestManager> downloadHandler_;
  downloadQueue updatedCommands_;
};

// The stored commands compared with a list from the cloud.
struct CommandComparison {
  std::vector<std::string> downloads;   // IDs whose content is new or of another version
  std::vector<db::CommandCtx> changed;  // stored commands with the cloud's RunOn, Trigger, Timeout
  std::vector<std::string> deleted;     // stored commands the cloud does not list
};
CommandComparison groupCommands(const std::vector<db::CommandCtx>& stored,
                                const std::vector<protocol::CommandListItem>& items);

// The command running worker's body: runs jobs until `manager`'s stop signal, then cancels the
// running job and waits for it at most `joinWait`.
void RunCommandWorker(CommandManager& manager, Duration joinWait = kJoinWait);

// The result upload worker's body: uploads until `manager`'s stop signal, pausing `pause` after a
// failure.
void RunResultUploadWorker(CommandManager& manager, Duration pause = kRetryPause);

// The command synchronisation worker of one connection, until `connection` ends: on an approved
// device (`deviceStatus`) a synchronisation and the boot trigger, then downloads.
void RunCommandSyncWorker(CommandManager& manager, const Context& connection,
                          const std::function<std::string()>& deviceStatus,
                          Duration pause = kRetryPause);

}  // namespace corvqxia::command
