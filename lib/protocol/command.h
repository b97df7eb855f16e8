#pragma once

// Records of the script-command channels.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/protocol/codec.h"

namespace corvqxia::protocol {

// Request without fields, written as {}; the answer is a JSON array of CommandListItem.
struct CommandList {
  static constexpr auto JsonFields() { return Fields(); }
  friend bool operator==(const CommandList&, const CommandList&) = default;
};

struct CommandListItem {
  std::string CommandID;
  std::string ContentVersion;
  std::string Trigger;
  std::string RunOn;
  std::int64_t Timeout = 0;

  static constexpr auto JsonFields() {
    return Fields(Field("commandID", &CommandListItem::CommandID),
                  Field("contentVersion", &CommandListItem::ContentVersion),
                  Field("trigger", &CommandListItem::Trigger),
                  Field("runOn", &CommandListItem::RunOn),
                  Field("timeout", &CommandListItem::Timeout));
  }
  friend bool operator==(const CommandListItem&, const CommandListItem&) = default;
};

struct CommandDownload {
  std::string CommandID;

  static constexpr auto JsonFields() {
    return Fields(Field("commandID", &CommandDownload::CommandID));
  }
  friend bool operator==(const CommandDownload&, const CommandDownload&) = default;
};

struct CommandWithContent {
  bool Success = false;
  std::string CommandID;
  std::string ContentVersion;
  std::int64_t Timeout = 0;
  std::int64_t LogSizeLimit = 0;
  std::string Trigger;
  std::string RunOn;
  std::string RunAs;
  std::string Type;
  std::string Content;

  static constexpr auto JsonFields() {
    return Fields(
        Field("success", &CommandWithContent::Success),
        Field("commandID", &CommandWithContent::CommandID),
        Field("contentVersion", &CommandWithContent::ContentVersion),
        Field("timeout", &CommandWithContent::Timeout),
        Field("logSizeLimit", &CommandWithContent::LogSizeLimit),
        Field("trigger", &CommandWithContent::Trigger), Field("runOn", &CommandWithContent::RunOn),
        Field("runAs", &CommandWithContent::RunAs), Field("type", &CommandWithContent::Type),
        Field("content", &CommandWithContent::Content));
  }
  friend bool operator==(const CommandWithContent&, const CommandWithContent&) = default;
};

// The answer to CommandDownload: a CommandWithContent, its keys at the top level.
struct CommandDownloadMessage : CommandWithContent {
  friend bool operator==(const CommandDownloadMessage&, const CommandDownloadMessage&) = default;
};

struct CommandStart {
  std::string JobID;
  std::string CommandID;
  std::string ContentVersion;
  std::string TriggerBy;

  static constexpr auto JsonFields() {
    return Fields(Field("jobID", &CommandStart::JobID),
                  Field("commandID", &CommandStart::CommandID),
                  Field("contentVersion", &CommandStart::ContentVersion),
                  Field("triggerBy", &CommandStart::TriggerBy));
  }
  friend bool operator==(const CommandStart&, const CommandStart&) = default;
};

struct CommandStartMessage {
  bool Success = false;  // the job was queued
  std::string JobID;
  std::string CommandID;

  static constexpr auto JsonFields() {
    return Fields(Field("success", &CommandStartMessage::Success),
                  Field("jobID", &CommandStartMessage::JobID),
                  Field("commandID", &CommandStartMessage::CommandID));
  }
  friend bool operator==(const CommandStartMessage&, const CommandStartMessage&) = default;
};

struct CommandStop {
  std::string CommandID;

  static constexpr auto JsonFields() { return Fields(Field("commandID", &CommandStop::CommandID)); }
  friend bool operator==(const CommandStop&, const CommandStop&) = default;
};

struct DeletedCommand {
  std::string CommandID;

  static constexpr auto JsonFields() {
    return Fields(Field("commandID", &DeletedCommand::CommandID));
  }
  friend bool operator==(const DeletedCommand&, const DeletedCommand&) = default;
};

// Only ever read; the deleted list's key is spelled with a capital D.
struct CommandChange {
  std::optional<std::vector<CommandListItem>> Commands;
  std::optional<std::vector<DeletedCommand>> Deleted;

  static constexpr auto JsonFields() {
    return Fields(Field("commands", &CommandChange::Commands),
                  Field("Deleted", &CommandChange::Deleted));
  }
  friend bool operator==(const CommandChange&, const CommandChange&) = default;
};

struct CommandFinish {
  std::string JobID;
  std::string CommandID;
  std::string ContentVersion;
  std::int64_t Timeout = 0;
  std::string TriggerBy;
  std::string RunAs;
  std::int64_t ExitCode = 0;
  std::string Status;
  std::int64_t StartTime = 0;  // milliseconds since 1970-01-01 UTC
  std::int64_t EndTime = 0;    // milliseconds since 1970-01-01 UTC
  std::string Log;

  static constexpr auto JsonFields() {
    return Fields(
        Field("jobID", &CommandFinish::JobID), Field("commandID", &CommandFinish::CommandID),
        Field("contentVersion", &CommandFinish::ContentVersion),
        Field("timeout", &CommandFinish::Timeout), Field("triggerBy", &CommandFinish::TriggerBy),
        Field("runAs", &CommandFinish::RunAs), Field("exitCode", &CommandFinish::ExitCode),
        Field("status", &CommandFinish::Status), Field("startTime", &CommandFinish::StartTime),
        Field("endTime", &CommandFinish::EndTime), Field("log", &CommandFinish::Log));
  }
  friend bool operator==(const CommandFinish&, const CommandFinish&) = default;
};

}  // namespace corvqxia::protocol
