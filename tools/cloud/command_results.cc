#include "tools/cloud/command_results.h"

#include <algorithm>

#include "lib/platform/file.h"
#include "tools/cloud/state_file.h"

namespace corvqxia::tools::cloud {
namespace {

constexpr int kResultsFileMode = 0600;

}  // namespace

Result<std::unique_ptr<CommandResults>> CommandResults::Open(const std::string& state_dir) {
  std::unique_ptr<CommandResults> results(
      new CommandResults(platform::JoinPath(state_dir, kCommandResultsFile)));
  ASSIGN_OR_RETURN(std::vector<CommandResult> stored, ReadStateFile<CommandResult>(results->file_));
  MutexLock hold(results->mutex_);
  results->results_ = std::move(stored);
  return results;
}

Error CommandResults::Add(CommandResult result) {
  const auto same_command = [device = result.DeviceUUID,
                             command = result.CommandID](const CommandResult& kept) {
    return kept.DeviceUUID == device && kept.CommandID == command;
  };
  MutexLock hold(mutex_);
  const std::vector<CommandResult> before = results_;
  std::erase_if(results_, [&](const CommandResult& kept) {
    return same_command(kept) && kept.JobID == result.JobID;
  });
  results_.push_back(std::move(result));
  if (static_cast<std::size_t>(std::count_if(results_.begin(), results_.end(), same_command)) >
      kMaxResultsPerCommand) {
    results_.erase(std::find_if(results_.begin(), results_.end(), same_command));
  }
  if (Error err = save(); !err.ok()) {
    results_ = before;
    return err;
  }
  return {};
}

std::vector<CommandResult> CommandResults::List(std::string_view command_id,
                                                std::string_view device_uuid) const {
  MutexLock hold(mutex_);
  std::vector<CommandResult> results;
  for (const CommandResult& result : results_) {
    if ((command_id.empty() || result.CommandID == command_id) &&
        (device_uuid.empty() || result.DeviceUUID == device_uuid)) {
      results.push_back(result);
    }
  }
  return results;
}

Error CommandResults::save() const {
  ASSIGN_OR_RETURN(const std::string text, protocol::EncodeJson(results_));
  return platform::WriteFileAtomically(file_, text, kResultsFileMode);
}

}  // namespace corvqxia::tools::cloud
