#pragma once

// The script commands the cloud assigns to the devices of each tenant, kept in the state folder's
// commands.json (mode 0600: scripts may hold secrets), and the records the devices ask for:
// the tenant's list ("commandList") and one command with its script ("commandDownload"). Every
// method may be called from any thread.
//
// A command runs on demand (runOn "onDemand": when the administrator starts it), at a local event
// of the device (runOn "eventTrigger" with trigger "signin" or "bootup"), or on the cloud's
// schedule (runOn "schedule": the cloud starts it at the times of its "schedule"). Its
// "version" goes up with every change; its "contentVersion" is the version at which something a
// device takes only with a download (type, script, runAs, logSizeLimit) last changed, so that the
// devices download it again, while runOn, trigger and timeout change in place.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/protocol/codec.h"
#include "lib/protocol/command.h"
#include "lib/utils/error.h"
#include "lib/utils/mutex.h"
#include "lib/utils/thread_annotations.h"
#include "tools/cloud/state_records.h"

namespace corvqxia::tools::cloud {

inline constexpr char kCommandsFile[] = "commands.json";

inline constexpr char kScriptPowershell[] = "powershell";
inline constexpr char kScriptBatch[] = "batch";
inline constexpr char kScriptShell[] = "shell";  // a POSIX shell script
inline constexpr char kRunOnDemand[] = "onDemand";
inline constexpr char kRunOnEvent[] = "eventTrigger";
inline constexpr char kRunOnSchedule[] = "schedule";
inline constexpr char kTriggerSignIn[] = "signin";
inline constexpr char kTriggerBootup[] = "bootup";

// "unknown command": no command has the identifier.
const Error& ErrUnknownCommand();
// "command conflict": the identifier is taken.
const Error& ErrCommandConflict();
// "invalid command": a field is missing or has a value the cloud does not know.
const Error& ErrInvalidCommand();

// When the cloud starts a command whose runOn is "schedule": first at `At`, then every `Every`
// seconds when it is positive. `Next` is the next start the cloud makes (0: none); the cloud sets
// it, from `At` when the schedule is set.
struct CommandSchedule {
  std::int64_t At = 0;  // milliseconds since 1970-01-01 UTC
  std::int64_t Every = 0;
  std::int64_t Next = 0;  // milliseconds since 1970-01-01 UTC

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("at", &CommandSchedule::At),
                            protocol::Field("every", &CommandSchedule::Every),
                            protocol::Field("next", &CommandSchedule::Next));
  }
  friend bool operator==(const CommandSchedule&, const CommandSchedule&) = default;
};

// A command as commands.json stores it; "content" is the script in Base64, as devices get it.
struct CloudCommand {
  std::string Tenant;
  std::string CommandID;
  std::int64_t Version = 0;
  std::string ContentVersion;
  std::string Type;
  std::string Content;
  std::int64_t Timeout = 0;  // seconds
  std::int64_t LogSizeLimit = 0;
  std::string RunOn;
  std::string Trigger;
  std::string RunAs;
  std::optional<CommandSchedule> Schedule;  // only with runOn "schedule"

  static constexpr auto JsonFields() {
    return protocol::Fields(
        protocol::Field("tenant", &CloudCommand::Tenant),
        protocol::Field("id", &CloudCommand::CommandID),
        protocol::Field("version", &CloudCommand::Version),
        protocol::Field("contentVersion", &CloudCommand::ContentVersion),
        protocol::Field("type", &CloudCommand::Type),
        protocol::Field("content", &CloudCommand::Content),
        protocol::Field("timeout", &CloudCommand::Timeout),
        protocol::Field("logSizeLimit", &CloudCommand::LogSizeLimit),
        protocol::Field("runOn", &CloudCommand::RunOn),
        protocol::Field("trigger", &CloudCommand::Trigger),
        protocol::Field("runAs", &CloudCommand::RunAs),
        protocol::Field("schedule", &CloudCommand::Schedule, protocol::kOmitEmpty));
  }
  friend bool operator==(const CloudCommand&, const CloudCommand&) = default;

  // What a device's list holds of the command.
  protocol::CommandListItem ListItem() const;
};

// What an administrator sets on a command: a new command, or the fields to change (the others are
// absent). "script" is the script's text; devices get it in Base64.
struct CommandUpdate {
  std::optional<std::string> Tenant;
  std::optional<std::string> CommandID;
  std::optional<std::string> Type;
  std::optional<std::string> Script;
  std::optional<std::int64_t> Timeout;
  std::optional<std::int64_t> LogSizeLimit;
  std::optional<std::string> RunOn;
  std::optional<std::string> Trigger;
  std::optional<std::string> RunAs;
  std::optional<CommandSchedule> Schedule;

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("tenant", &CommandUpdate::Tenant),
                            protocol::Field("id", &CommandUpdate::CommandID),
                            protocol::Field("type", &CommandUpdate::Type),
                            protocol::Field("script", &CommandUpdate::Script),
                            protocol::Field("timeout", &CommandUpdate::Timeout),
                            protocol::Field("logSizeLimit", &CommandUpdate::LogSizeLimit),
                            protocol::Field("runOn", &CommandUpdate::RunOn),
                            protocol::Field("trigger", &CommandUpdate::Trigger),
                            protocol::Field("runAs", &CommandUpdate::RunAs),
                            protocol::Field("schedule", &CommandUpdate::Schedule));
  }
};

class CommandDirectory {
 public:
  // The commands of `state_dir`, loaded from its commands.json when there is one.
  static Result<std::unique_ptr<CommandDirectory>> Open(const std::string& state_dir);

  // Adds a command at `now_ms` (milliseconds since 1970-01-01 UTC): "tenant", "type", "script" and
  // "timeout" are required; "id" is a new UUID when absent; runOn defaults to "onDemand".
  // Version 1.
  Result<CloudCommand> Add(const CommandUpdate& command, std::int64_t now_ms);
  // Changes the fields `change` holds (neither "tenant" nor "id") and bumps the version.
  Result<CloudCommand> Change(std::string_view command_id, const CommandUpdate& change,
                              std::int64_t now_ms);
  // Removes the command and gives it as it was.
  Result<CloudCommand> Remove(std::string_view command_id);

  Result<CloudCommand> Find(std::string_view command_id) const;
  // The commands of `tenant` (of every tenant when empty), by identifier.
  std::vector<CloudCommand> List(std::string_view tenant) const;

  // The answer to a "commandList" request of a device of `tenant`.
  std::vector<protocol::CommandListItem> Answer(std::string_view tenant) const;
  // The answer to a "commandDownload" request of a device of `tenant`: "success" false for a
  // command the tenant does not have.
  protocol::CommandDownloadMessage Answer(std::string_view tenant,
                                          const protocol::CommandDownload& request) const;

  // The scheduled commands whose next start is due at `now_ms`, each moved on to its following
  // start after `now_ms` (starts missed while the cloud was down are made once) or to none.
  Result<std::vector<CloudCommand>> TakeDue(std::int64_t now_ms);

 private:
  explicit CommandDirectory(const std::string& file);

  mutable Mutex mutex_;
  StateRecords<CloudCommand> commands_ GUARDED_BY(mutex_);
};

}  // namespace corvqxia::tools::cloud
