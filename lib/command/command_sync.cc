// Synchronisation of the stored commands with the cloud, downloads of their content and the upload
// of finished results.

#include <chrono>
#include <map>
#include <utility>

#include "lib/command/command_manager.h"
#include "lib/command/log.h"
#include "lib/protocol/message.h"
#include "lib/runtime/device_status_store.h"

namespace corvqxia::command {
namespace {

// The cloud's form of a zero time: milliseconds from the Unix epoch to 0001-01-01 UTC.
constexpr std::int64_t kZeroTimeMillis = -62135596800000;

std::int64_t epochMillis(db::Time time) {
  if (time == db::Time{}) return kZeroTimeMillis;
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

protocol::CommandFinish finishMessage(const db::CommandResultCtx& result) {
  return protocol::CommandFinish{.JobID = result.JobID,
                                 .CommandID = result.CommandID,
                                 .ContentVersion = result.ContentVersion,
                                 .Timeout = result.Timeout,
                                 .TriggerBy = result.TriggerBy,
                                 .RunAs = result.RunAs,
                                 .ExitCode = result.ExitCode,
                                 .Status = result.Status,
                                 .StartTime = epochMillis(result.StartTime),
                                 .EndTime = epochMillis(result.EndTime),
                                 .Log = result.Log};
}

db::CommandCtx storedCommand(const protocol::CommandDownloadMessage& message) {
  return db::CommandCtx{.ID = message.CommandID,
                        .ContentVersion = message.ContentVersion,
                        .Timeout = message.Timeout,
                        .RunAs = message.RunAs,
                        .ScriptType = message.Type,
                        .RunOn = message.RunOn,
                        .Trigger = message.Trigger,
                        .LogSizeLimit = message.LogSizeLimit,
                        .Content = message.Content};
}

const Error& errNoCommandFound() {
  static const Error error = Error::New("no command found");
  return error;
}

}  // namespace

CommandComparison groupCommands(const std::vector<db::CommandCtx>& stored,
                                const std::vector<protocol::CommandListItem>& items) {
  std::map<std::string, const protocol::CommandListItem*> byID;
  for (const protocol::CommandListItem& item : items) byID[item.CommandID] = &item;
  CommandComparison comparison;
  for (const db::CommandCtx& command : stored) {
    const auto found = byID.find(command.ID);
    if (found == byID.end()) {
      comparison.deleted.push_back(command.ID);
      continue;
    }
    const protocol::CommandListItem& item = *found->second;
    if (item.ContentVersion != command.ContentVersion) {
      comparison.downloads.push_back(command.ID);
    } else if (item.RunOn != command.RunOn || item.Trigger != command.Trigger ||
               item.Timeout != command.Timeout) {
      db::CommandCtx changed = command;
      changed.RunOn = item.RunOn;
      changed.Trigger = item.Trigger;
      changed.Timeout = item.Timeout;
      comparison.changed.push_back(std::move(changed));
    }
    byID.erase(found);
  }
  for (const auto& [id, item] : byID) comparison.downloads.push_back(id);
  return comparison;
}

Error CommandManager::update(const std::vector<std::string>& downloads,
                             const std::vector<db::CommandCtx>& changed,
                             const std::vector<std::string>& deleted) {
  Error result;
  if (!deleted.empty()) {
    result = removeWaitingCommands(deleted);
    if (Error error = env_.store->DeleteCommands(deleted)) {
      Log().Error("delete commands failed");
      result = error;
    }
  }
  if (!changed.empty()) {
    if (Error error = env_.store->InsertCommands(changed)) {
      Log().Error("update config changed commands failed");
      result = error;
    }
  }
  updatedCommands_.Update(downloads, deleted);
  return result;
}

bool CommandManager::waitOnline(const Context& abort, Duration wait) const {
  return env_.flags.Wait(runtime::kConversationOnlineFlag, true, abort, wait);
}

bool CommandManager::SyncCommands(const Context& abort, Duration wait) {
  if (!waitOnline(abort, wait)) return false;
  Result<channel_manager::Answer> answer =
      listHandler_->Request("", protocol::CommandList{}, kListTimeout);
  if (!answer.ok()) {
    if (answer.error().Is(channel_manager::ErrRequestTimeout())) {
      Log().Warning("list commands timeout");
    } else if (answer.error().Is(channel_manager::ErrAborted())) {
      Log().Warning("list commands aborted");
    } else {
      Log().Error("list command failed, {}", answer.error());
    }
    return false;
  }
  if (isAborted()) return false;
  const auto* items = answer->As<std::vector<protocol::CommandListItem>>();
  if (items == nullptr) {
    Log().Error("invalid command list");
    return false;
  }
  MutexLock lock(lock_);
  std::vector<db::CommandCtx> stored;
  if (Error error = env_.store->ListCommands(stored)) {
    Log().Error("list db command failed, {}", error);
    return false;
  }
  const CommandComparison comparison = groupCommands(stored, *items);
  if (Error error = update(comparison.downloads, comparison.changed, comparison.deleted)) {
    Log().Error("SyncCommands, {}", error);
  }
  return true;
}

void CommandManager::UpdateCommands(const std::vector<protocol::CommandListItem>& items,
                                    const std::vector<protocol::DeletedCommand>& deleted) {
  std::vector<std::string> deletedIDs;
  for (const protocol::DeletedCommand& command : deleted) deletedIDs.push_back(command.CommandID);
  MutexLock lock(lock_);
  std::vector<db::CommandCtx> stored;
  if (Error error = env_.store->ListCommands(stored)) {
    Log().Error("list db command failed, {}", error);
    return;
  }
  // A change event lists only what changed: stored commands it does not name stay.
  const CommandComparison comparison = groupCommands(stored, items);
  if (Error error = update(comparison.downloads, comparison.changed, deletedIDs)) {
    Log().Error("UpdateCommands, {}", error);
  }
}

Error CommandManager::DownloadCommand(const Context& abort) {
  if (!waitOnline(abort, kNoLimit)) {
    Log().Info("download command abort due to websocket disconnect");
    return ErrAborted();
  }
  if (!updatedCommands_.Updated.Wait(abort)) return ErrAborted();
  const std::optional<std::string> id = updatedCommands_.Pop();
  if (!id) return errNoCommandFound();
  Result<channel_manager::Answer> answer =
      downloadHandler_->Request(*id, protocol::CommandDownload{.CommandID = *id}, kDownloadTimeout);
  if (!answer.ok()) {
    Log().Warning("download commands failed, id={}, {}", *id, answer.error());
    updatedCommands_.Update(std::span(&*id, 1), {});
    return answer.error();
  }
  const auto* message = answer->As<protocol::CommandDownloadMessage>();
  if (message == nullptr) {
    Log().Error("invalid downloaded command, id={}", *id);
    return Error::New("cast CommandDownloadMessage failed");
  }
  if (!message->Success) {
    Log().Info("download command failed, id={}", *id);
    return Error();
  }
  const db::CommandCtx command = storedCommand(*message);
  if (Error error = env_.store->InsertCommands(std::span(&command, 1))) {
    Log().Error("update config changed commands failed: id={}, {}", *id, error);
    return error;
  }
  return Error();
}

Error CommandManager::UploadResults() {
  if (!waitOnline(abortCtx_, kNoLimit) || !resultUpdated_.Wait(abortCtx_)) return Error();
  std::vector<db::CommandResultCtx> batch;
  Error listError = resultUpdated_.Fetch([&]() -> Result<bool> {
    if (Error error = env_.store->ListFinishedCommandResults(kUploadChunkSize, batch)) {
      return error;
    }
    return !batch.empty();
  });
  if (listError) {
    Log().Error("ListCommandResults: {}", listError);
    return listError;
  }
  for (const db::CommandResultCtx& result : batch) {
    if (!waitOnline(abortCtx_, kNoLimit)) return Error();
    // The cloud acknowledges nothing: a result is deleted once written to the connection, and one
    // whose write failed, or was never made, stays stored for a later pass.
    if (Error error = env_.conversation.BufferResponseAndAwaitWrite(
            protocol::channel::kCommandFinish, finishMessage(result), abortCtx_)) {
      if (isAborted()) return Error();
      if (error.Is(channel_manager::ErrWebsocketTimeout())) {
        Log().Warning("upload command result failed: {}", error);
      } else {
        Log().Error("upload command result failed: {}", error);
      }
      return error;
    }
    if (Error error = env_.store->DeleteCommandResults(std::span(&result.JobID, 1))) {
      Log().Error("delete command result failed: {}", error);
      return error;
    }
  }
  return Error();
}

void RunResultUploadWorker(CommandManager& manager, Duration pause) {
  Log().Info("[command result upload thread] start");
  while (!manager.isAborted()) {
    if (manager.UploadResults()) (void)manager.abortContext().WaitFor(pause);
  }
  Log().Info("[command result upload thread] done");
}

void RunCommandSyncWorker(CommandManager& manager, const Context& connection,
                          const std::function<std::string()>& deviceStatus, Duration pause) {
  Log().Info("[command sync] start");
  bool synced = false;
  if (deviceStatus() == runtime::kStatusApproved) {
    synced = manager.SyncCommands(connection, kFirstSyncWait);
    // Boot-triggered commands are considered once per connection, after its first list.
    if (!connection.Cancelled()) (void)manager.HandleSystemBootup();
  } else {
    Log().Info("device not approved, ignore checking bootup command");
  }
  if (!connection.Cancelled() && !synced) (void)manager.SyncCommands(connection, kNoLimit);
  if (!connection.Cancelled()) Log().Info("[command sync] download commands");
  while (!connection.Cancelled()) {
    if (manager.DownloadCommand(connection)) (void)connection.WaitFor(pause);
  }
  Log().Info("[command sync] done");
}

}  // namespace corvqxia::command
