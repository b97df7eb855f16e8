#include "tools/cloud/command_directory.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>

#include "lib/crypto/base64.h"
#include "lib/crypto/random.h"
#include "lib/platform/file.h"
#include "tools/cloud/check_one_of.h"

namespace corvqxia::tools::cloud {
namespace {

// commands.json holds the scripts, which may carry secrets.
constexpr int kCommandsFileMode = 0600;
constexpr std::int64_t kMillisecondsPerSecond = 1000;

constexpr std::array<const char*, 3> kScriptTypes = {kScriptPowershell, kScriptBatch, kScriptShell};
constexpr std::array<const char*, 3> kRunOns = {kRunOnDemand, kRunOnEvent, kRunOnSchedule};
constexpr std::array<const char*, 2> kEventTriggers = {kTriggerSignIn, kTriggerBootup};

Error Invalid(const std::string& text) { return Error::Wrap(text, ErrInvalidCommand()); }

Error CheckSchedule(const CommandSchedule& schedule, std::int64_t now_ms) {
  if (schedule.At <= now_ms) {
    return Invalid(fmt::format("schedule.at {} is not in the future", schedule.At));
  }
  if (schedule.Every < 0) return Invalid("schedule.every must not be negative");
  return {};
}

// Sets the fields `update` holds on `command` and checks the result. Gives whether something a
// device takes only with a download changed.
Result<bool> Apply(const CommandUpdate& update, std::int64_t now_ms, CloudCommand& command) {
  const CloudCommand before = command;
  if (update.Type) command.Type = *update.Type;
  if (update.Script) {
    if (update.Script->empty()) return Invalid("empty script");
    command.Content = crypto::Base64Encode(std::span(
        reinterpret_cast<const std::uint8_t*>(update.Script->data()), update.Script->size()));
  }
  if (update.Timeout) command.Timeout = *update.Timeout;
  if (update.LogSizeLimit) command.LogSizeLimit = *update.LogSizeLimit;
  if (update.RunOn) command.RunOn = *update.RunOn;
  if (update.Trigger) command.Trigger = *update.Trigger;
  if (update.RunAs) command.RunAs = *update.RunAs;
  if (update.Schedule) {
    RETURN_IF_ERROR(CheckSchedule(*update.Schedule, now_ms));
    command.Schedule = update.Schedule;
    command.Schedule->Next = command.Schedule->At;
  }

  RETURN_IF_ERROR(CheckOneOf("type", command.Type, kScriptTypes, ErrInvalidCommand()));
  if (command.Content.empty()) return Invalid("empty script");
  if (command.Timeout <= 0) return Invalid("timeout must be a positive number of seconds");
  if (command.LogSizeLimit < 0) return Invalid("logSizeLimit must not be negative");
  RETURN_IF_ERROR(CheckOneOf("runOn", command.RunOn, kRunOns, ErrInvalidCommand()));
  if (command.RunOn == kRunOnEvent) {
    RETURN_IF_ERROR(CheckOneOf("trigger", command.Trigger, kEventTriggers, ErrInvalidCommand()));
  } else if (!command.Trigger.empty()) {
    return Invalid(fmt::format("trigger {:?} needs runOn {}", command.Trigger, kRunOnEvent));
  }
  if (command.RunOn == kRunOnSchedule && !command.Schedule) {
    return Invalid(fmt::format("runOn {} needs a schedule", kRunOnSchedule));
  }
  if (command.RunOn != kRunOnSchedule && update.Schedule) {
    return Invalid(fmt::format("a schedule needs runOn {}", kRunOnSchedule));
  }
  if (command.RunOn != kRunOnSchedule) command.Schedule.reset();
  return command.Type != before.Type || command.Content != before.Content ||
         command.LogSizeLimit != before.LogSizeLimit || command.RunAs != before.RunAs;
}

}  // namespace

const Error& ErrUnknownCommand() {
  static const Error error = Error::New("unknown command");
  return error;
}

const Error& ErrCommandConflict() {
  static const Error error = Error::New("command conflict");
  return error;
}

const Error& ErrInvalidCommand() {
  static const Error error = Error::New("invalid command");
  return error;
}

protocol::CommandListItem CloudCommand::ListItem() const {
  return {CommandID, ContentVersion, Trigger, RunOn, Timeout};
}

CommandDirectory::CommandDirectory(const std::string& file)
    : commands_(file, kCommandsFileMode, &CloudCommand::CommandID) {}

Result<std::unique_ptr<CommandDirectory>> CommandDirectory::Open(const std::string& state_dir) {
  std::unique_ptr<CommandDirectory> directory(
      new CommandDirectory(platform::JoinPath(state_dir, kCommandsFile)));
  MutexLock hold(directory->mutex_);
  RETURN_IF_ERROR(directory->commands_.Load());
  return directory;
}

Result<CloudCommand> CommandDirectory::Add(const CommandUpdate& update, std::int64_t now_ms) {
  if (!update.Tenant || update.Tenant->empty()) return Invalid("no tenant");
  CloudCommand command;
  command.Tenant = *update.Tenant;
  if (update.CommandID && !update.CommandID->empty()) {
    command.CommandID = *update.CommandID;
  } else {
    std::array<char, 36> uuid;
    RETURN_IF_ERROR(crypto::NewRandomUuid(uuid));
    command.CommandID.assign(uuid.data(), uuid.size());
  }
  command.RunOn = kRunOnDemand;
  command.Version = 1;
  command.ContentVersion = "1";
  RETURN_IF_ERROR(Apply(update, now_ms, command).error());
  MutexLock hold(mutex_);
  if (commands_.map().contains(command.CommandID)) {
    return Error::Wrap(fmt::format("id {:?} is taken", command.CommandID), ErrCommandConflict());
  }
  RETURN_IF_ERROR(commands_.Store(command));
  return command;
}

Result<CloudCommand> CommandDirectory::Change(std::string_view command_id,
                                              const CommandUpdate& change, std::int64_t now_ms) {
  if (change.Tenant || change.CommandID) return Invalid("tenant and id cannot change");
  MutexLock hold(mutex_);
  const auto found = commands_.map().find(command_id);
  if (found == commands_.map().end()) return ErrUnknownCommand();
  CloudCommand command = found->second;
  ASSIGN_OR_RETURN(const bool new_content, Apply(change, now_ms, command));
  if (command == found->second) return Invalid("nothing to change");
  ++command.Version;
  if (new_content) command.ContentVersion = std::to_string(command.Version);
  RETURN_IF_ERROR(commands_.Store(command));
  return command;
}

Result<CloudCommand> CommandDirectory::Remove(std::string_view command_id) {
  MutexLock hold(mutex_);
  return commands_.Remove(command_id, ErrUnknownCommand());
}

Result<CloudCommand> CommandDirectory::Find(std::string_view command_id) const {
  MutexLock hold(mutex_);
  return commands_.Find(command_id, ErrUnknownCommand());
}

std::vector<CloudCommand> CommandDirectory::List(std::string_view tenant) const {
  MutexLock hold(mutex_);
  return commands_.OfTenant(tenant);
}

std::vector<protocol::CommandListItem> CommandDirectory::Answer(std::string_view tenant) const {
  std::vector<protocol::CommandListItem> items;
  for (const CloudCommand& command : List(tenant)) items.push_back(command.ListItem());
  return items;
}

protocol::CommandDownloadMessage CommandDirectory::Answer(
    std::string_view tenant, const protocol::CommandDownload& request) const {
  protocol::CommandDownloadMessage answer;
  answer.CommandID = request.CommandID;
  const Result<CloudCommand> command = Find(request.CommandID);
  if (!command.ok() || command->Tenant != tenant) return answer;
  answer.Success = true;
  answer.ContentVersion = command->ContentVersion;
  answer.Timeout = command->Timeout;
  answer.LogSizeLimit = command->LogSizeLimit;
  answer.Trigger = command->Trigger;
  answer.RunOn = command->RunOn;
  answer.RunAs = command->RunAs;
  answer.Type = command->Type;
  answer.Content = command->Content;
  return answer;
}

Result<std::vector<CloudCommand>> CommandDirectory::TakeDue(std::int64_t now_ms) {
  const auto is_due = [now_ms](const CloudCommand& command) {
    return command.Schedule && command.Schedule->Next != 0 && command.Schedule->Next <= now_ms;
  };
  MutexLock hold(mutex_);
  std::vector<CloudCommand> due;
  if (std::none_of(commands_.map().begin(), commands_.map().end(),
                   [&](const auto& entry) { return is_due(entry.second); })) {
    return due;
  }
  StateRecords<CloudCommand>::Map moved_on = commands_.map();
  for (auto& [id, command] : moved_on) {
    if (!is_due(command)) continue;
    due.push_back(command);
    CommandSchedule& schedule = *command.Schedule;
    const std::int64_t period = schedule.Every * kMillisecondsPerSecond;
    schedule.Next =
        period > 0 ? schedule.Next + ((now_ms - schedule.Next) / period + 1) * period : 0;
  }
  RETURN_IF_ERROR(commands_.Replace(std::move(moved_on)));
  return due;
}

}  // namespace corvqxia::tools::cloud
