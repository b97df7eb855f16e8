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

#include "lib/command/command_queue.h"
#include "lib/command/job_manager.h"
#include "lib/command/runner.h"
#include "lib/db/command_db.h"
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
// A command's time-out beyond this is taken as this (a longer one would overflow a Duration).
inline constexpr std::int64_t kMaxTimeoutSeconds = 100LL * 365 * 24 * 3600;

// The computer's last start, in whole seconds since the Unix epoch.
using BootTimeFunc = std::function<Result<std::uint64_t>()>;

// What the scheduler works on: the process's own objects in the service, stand-ins in tests.
struct CommandEnv {
  std::shared_ptr<db::CommandDB> store;
  std::shared_ptr<IRunnerFactory> runners;
  BootTimeFunc bootTime;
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
  // command is not stored or the job could not be queued. `contentVersion` is not compared.
  virtual bool EnqueueCommand(const std::string& jobID, const std::string& commandID,
                              const std::string& contentVersion, const std::string& trigger) = 0;
  // Queues one job for every sign-in-triggered command, whoever signed in.
  virtual void HandleUserSignIn(const std::string& domain, const std::string& username) = 0;
  // Removes the command's waiting jobs (marked "stopped") and stops its running job.
  virtual void StopCommand(const std::string& commandID) = 0;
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
  // Writes the job's "waiting" record and queues it.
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
};

// The command running worker's body: runs jobs until `manager`'s stop signal, then cancels the
// running job and waits for it at most `joinWait`.
void RunCommandWorker(CommandManager& manager, Duration joinWait = kJoinWait);

}  // namespace corvqxia::command
