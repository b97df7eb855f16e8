#pragma once

// The results of the jobs that devices report on "commandFinish", kept in the state folder's
// command_results.json (mode 0600: a script's output may hold secrets). Per device and command the
// newest kMaxResultsPerCommand results are kept, newest last; a device that reports a job again
// replaces its result. A result is kept whether or not the command still exists. Every method may
// be called from any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/protocol/codec.h"
#include "lib/protocol/command.h"
#include "lib/utils/error.h"
#include "lib/utils/mutex.h"
#include "lib/utils/thread_annotations.h"

namespace corvqxia::tools::cloud {

inline constexpr char kCommandResultsFile[] = "command_results.json";
inline constexpr std::size_t kMaxResultsPerCommand = 20;

// A job's result as a device reported it, with the device and when the cloud received it.
struct CommandResult : protocol::CommandFinish {
  std::string DeviceUUID;
  std::int64_t Received = 0;  // milliseconds since 1970-01-01 UTC

  static constexpr auto JsonFields() {
    return std::tuple_cat(
        protocol::Fields(protocol::Field("device_uuid", &CommandResult::DeviceUUID)),
        protocol::CommandFinish::JsonFields(),
        protocol::Fields(protocol::Field("received", &CommandResult::Received)));
  }
  friend bool operator==(const CommandResult&, const CommandResult&) = default;
};

class CommandResults {
 public:
  // The results of `state_dir`, loaded from its command_results.json when there is one.
  static Result<std::unique_ptr<CommandResults>> Open(const std::string& state_dir);

  // Keeps `result`; nothing changes when the file cannot be written.
  Error Add(CommandResult result);
  // The results of the command `command_id` (of every command when empty), of the device
  // `device_uuid` (of every device when empty), oldest first.
  std::vector<CommandResult> List(std::string_view command_id, std::string_view device_uuid) const;

 private:
  explicit CommandResults(std::string file) : file_(std::move(file)) {}
  Error save() const REQUIRES(mutex_);

  const std::string file_;
  mutable Mutex mutex_;
  std::vector<CommandResult> results_ GUARDED_BY(mutex_);  // oldest first
};

}  // namespace corvqxia::tools::cloud
