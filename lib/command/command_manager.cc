#include "lib/command/command_manager.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <utility>

#include "lib/command/log.h"
#include "lib/crypto/random.h"
#include "lib/protocol/message.h"
#include "lib/utils/number_text.h"

namespace corvqxia::command {
namespace {

// The job ID of a job started by a local event: a new random UUID.
Result<std::string> newJobID() {
  std::array<char, 36> text{};
  RETURN_IF_ERROR(crypto::NewRandomUuid(text));
  return std::string(text.data(), text.size());
}

std::string finalStatus(const Error& runError) {
  if (!runError) return kStatusSuccess;
  Log().Warning("command failed: {}", runError);
  if (runError.Is(ErrAborted())) return db::kStatusStopped;
  if (runError.Is(ErrCommandTimeout())) return kStatusTimeout;
  return kStatusFailed;
}

Duration runTimeout(std::int64_t seconds) {
  return std::chrono::seconds(std::min(seconds, kMaxTimeoutSeconds));
}

}  // namespace

CommandManager::CommandManager(CommandEnv env, std::size_t queueCapacity, Context abortCtx)
    : abortCtx_(std::move(abortCtx)),
      waitingQueue_(queueCapacity, abortCtx_),
      env_(std::move(env)),
      listHandler_(channel_manager::NewRequestManager(
          abortCtx_, std::string(protocol::channel::kCommandList), env_.conversation, env_.flags)),
      downloadHandler_(channel_manager::NewRequestManager(
          abortCtx_, std::string(protocol::channel::kCommandDownload), env_.conversation,
          env_.flags)) {
  resultUpdated_.Set(true);
}

db::Time CommandManager::now() const {
  return std::chrono::time_point_cast<db::Time::duration>(env_.clock.Now());
}

db::CommandResultCtx CommandManager::resultRecord(const Job& job, const db::CommandCtx& command,
                                                  const std::string& status, db::Time endTime,
                                                  std::int64_t exitCode, std::string log) const {
  return db::CommandResultCtx{.JobID = job.JobID,
                              .CommandID = job.CommandID,
                              .ContentVersion = command.ContentVersion,
                              .Timeout = command.Timeout,
                              .RunAs = command.RunAs,
                              .TriggerBy = job.TriggerBy,
                              .StartTime = job.StartTime,
                              .EndTime = endTime,
                              .Status = status,
                              .ExitCode = exitCode,
                              .Log = std::move(log)};
}

Error CommandManager::writeResult(const db::CommandResultCtx& result) {
  return env_.store->InsertCommandResults(std::span(&result, 1));
}

bool CommandManager::RunCommand() {
  if (!commandTriggered_.Wait(abortCtx_)) return false;
  std::optional<startedJob> started = startNextJob();
  if (!started) return false;
  const std::string status = runJob(*started);
  Log().Info("job {} from command {} done, status={}", started->job.JobID, started->job.CommandID,
             status);
  jobManager_.Unregister(started->job.CommandID);
  return true;
}

std::optional<CommandManager::startedJob> CommandManager::startNextJob() {
  MutexLock lock(lock_);
  std::optional<Job> job = waitingQueue_.pop(kPopWait);
  if (!job) {
    // Jobs are queued under this lock too, so none can arrive between the pop and the clearing.
    commandTriggered_.Set(false);
    return std::nullopt;
  }
  Result<db::CommandCtx> command = env_.store->GetCommand(job->CommandID);
  if (!command.ok()) {
    if (command.error().Is(db::ErrNotFound())) {
      Log().Warning("command not found: {}", job->CommandID);
    } else {
      Log().Error("unable to get command({}): {}", job->CommandID, command.error());
    }
    return std::nullopt;
  }
  if (isAborted()) return std::nullopt;
  Log().Info("job {} from command {} start", job->JobID, job->CommandID);
  job->StartTime = now();
  if (Error error =
          writeResult(resultRecord(*job, *command, db::kStatusRunning, db::Time{}, -1, ""))) {
    Log().Error("unable to update command context to db before execute: {}", error);
  }
  std::optional<Context> context = jobManager_.Register(job->CommandID);
  return startedJob{std::move(*job), std::move(*command), std::move(context)};
}

std::string CommandManager::runJob(startedJob& started) {
  if (!started.context) {
    Log().Warning("service is aborted");
    return "";
  }
  std::unique_ptr<IRunner> runner = env_.runners->CreateRunner(started.command.ScriptType);
  if (runner == nullptr) {
    Log().Error("unable to get runner of type: {}", started.command.ScriptType);
    return "";
  }
  runner->SetLogSizeLimit(started.command.LogSizeLimit);
  RunResult run =
      runner->Run(runTimeout(started.command.Timeout), *started.context, started.command.Content);
  const std::string status = finalStatus(run.error);
  const db::CommandResultCtx result = resultRecord(started.job, started.command, status, now(),
                                                   run.exitCode, std::move(run.output));
  // Under the flag's own lock, so that the uploader never misses a result written after it looked.
  (void)resultUpdated_.Fetch([&]() -> Result<bool> {
    if (Error error = writeResult(result)) {
      Log().Error("unable to update command context to db after execute: {}", error);
      return error;
    }
    return true;
  });
  return status;
}

bool CommandManager::initializeNewCommand(Job job, const db::CommandCtx& command) {
  if (Error error = env_.store->InsertNewCommandResult(
          resultRecord(job, command, db::kStatusWaiting, db::Time{}, -1, ""))) {
    if (error.Is(db::ErrAlreadyStored())) {
      // A repeated start: the job ran or waits to run, and its result may not be uploaded yet.
      Log().Warning("job {} of command {} already stored, not queued again", job.JobID,
                    job.CommandID);
      return false;
    }
    Log().Error("insert command context to db failed: {}", error);
  }
  if (!waitingQueue_.push(std::move(job), env_.queueWait)) return false;
  commandTriggered_.Set(true);
  return true;
}

bool CommandManager::EnqueueCommand(const std::string& jobID, const std::string& commandID,
                                    const std::string& /*contentVersion*/,
                                    const std::string& trigger) {
  MutexLock lock(lock_);
  Result<db::CommandCtx> command = env_.store->GetCommand(commandID);
  if (!command.ok()) {
    if (command.error().Is(db::ErrNotFound())) {
      Log().Warning("command not found: {}", commandID);
    } else {
      Log().Error("unable to get command({}): {}", commandID, command.error());
    }
    return false;
  }
  return initializeNewCommand(Job{.JobID = jobID, .CommandID = commandID, .TriggerBy = trigger},
                              *command);
}

bool CommandManager::enqueueTriggered(
    const std::string& trigger,
    const std::function<void(const std::string& commandID)>& onFailure) {
  std::vector<db::CommandCtx> commands;
  if (Error error = env_.store->ListCommands(commands)) {
    Log().Error("list commands failed");
    return false;
  }
  for (const db::CommandCtx& command : commands) {
    if (command.RunOn != kRunOnEventTrigger || command.Trigger != trigger) continue;
    Result<std::string> jobID = newJobID();
    if (!jobID.ok() ||
        !initializeNewCommand(Job{.JobID = *jobID, .CommandID = command.ID, .TriggerBy = trigger},
                              command)) {
      onFailure(command.ID);
    }
  }
  return true;
}

void CommandManager::HandleUserSignIn(const std::string& /*domain*/,
                                      const std::string& /*username*/) {
  MutexLock lock(lock_);
  Log().Info("handle user signin");
  (void)enqueueTriggered(
      kTriggerSignIn, [](const std::string&) { Log().Warning("handle user signin event failed"); });
}

bool CommandManager::HandleSystemBootup() {
  MutexLock lock(lock_);
  Log().Info("handle system bootup");
  std::optional<std::uint64_t> last;
  if (Result<std::string> stored = env_.store->GetConfig(db::kSystemUptimeKey); stored.ok()) {
    last = ParseWholeInteger<std::uint64_t>(*stored);
  } else if (!stored.error().Is(db::ErrNotFound())) {
    Log().Error("get last uptime failed: {}", stored.error());
  }
  const Result<std::uint64_t> current = env_.bootTime();
  if (!current.ok()) {
    // Without the boot time nothing tells a new boot from this one: wait for the next check.
    Log().Error("get uptime failed: {}", current.error());
    return false;
  }
  if (last.has_value() && SameBoot(*last, *current)) {
    Log().Info("not system bootup");
    return false;
  }
  if (Error error = env_.store->SetConfig(db::kSystemUptimeKey, std::to_string(*current))) {
    Log().Error("update uptime failed: {}", error);
  }
  return enqueueTriggered(kTriggerBootUp, [](const std::string& commandID) {
    Log().Error("handle system bootup event failed: {}", commandID);
  });
}

void CommandManager::StopCommand(const std::string& commandID) {
  MutexLock lock(lock_);
  (void)removeWaitingCommands({commandID});
  if (jobManager_.Stop(commandID)) {
    Log().Info("command {} stopped", commandID);
  } else {
    Log().Info("command {} not running", commandID);
  }
}

Error CommandManager::removeWaitingCommands(const std::vector<std::string>& commandIDs) {
  const RemovedJobs taken = waitingQueue_.remove(commandIDs, env_.queueWait);
  if (!taken.complete) {
    Log().Warning("stop commands failed");
    if (taken.removed.empty()) return ErrCommandTimeout();
  }
  if (taken.removed.empty()) return Error();
  std::vector<db::CommandCtx> commands;
  if (Error error = env_.store->ListCommands(commands)) {
    Log().Error("GetCommand, {}", error);
    return Error();
  }
  (void)resultUpdated_.Fetch([&]() -> Result<bool> {
    for (const Job& job : taken.removed) {
      const auto command =
          std::find_if(commands.begin(), commands.end(),
                       [&](const db::CommandCtx& c) { return c.ID == job.CommandID; });
      if (command == commands.end()) {
        Log().Info("stopped command not in db: {}", job.CommandID);
        continue;
      }
      if (Error error =
              writeResult(resultRecord(job, *command, db::kStatusStopped, now(), -1, ""))) {
        Log().Error("unable to update command context for stopped command: {}", error);
      }
    }
    return true;
  });
  return Error();
}

Signal CommandManager::Join() { return jobManager_.Abort(); }

void RunCommandWorker(CommandManager& manager, Duration joinWait) {
  Log().Info("[command running thread] start");
  while (!manager.isAborted()) (void)manager.RunCommand();
  (void)manager.Join().WaitFor(joinWait);
  Log().Info("[command running thread] done");
}

}  // namespace corvqxia::command
