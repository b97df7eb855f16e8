#include "lib/service/program.h"

#include "lib/logger/logger.h"
#include "lib/logger/stderr_file.h"
#include "lib/platform/file.h"
#include "lib/service/conf.h"
#include "lib/service/log.h"
#include "lib/utils/abort_signal.h"
#include "lib/utils/device_status.h"
#include "lib/utils/files.h"

namespace corvqxia::service {
namespace {

constexpr int kLogFolderPermissions = 0755;

// Statuses in which the agent never talks to the identity cloud.
bool isFinalStatus(const std::string& status) {
  return status == utils::kStatusRemoved || status == utils::kStatusUninstalling ||
         status == utils::kStatusDeviceUuidDuplicated ||
         status == utils::kStatusDeviceSignatureChanged;
}

}  // namespace

WorkerGroup& Workers() {
  // Never destroyed: a worker that outlives the stop bound must not meet a destroyed group.
  static WorkerGroup& workers = *new WorkerGroup;
  return workers;
}

Program::Program() : Program(utils::AbortSignal(), Workers(), kStopLimit) {}

Program::Program(Context abort, WorkerGroup& workers, Duration stop_limit)
    : abort_(std::move(abort)), workers_(workers), stop_limit_(stop_limit) {}

Program::~Program() {
  if (runner_.joinable()) runner_.join();
}

Error Program::Start() {
  runner_ = std::thread([this] { run(); });
  return {};
}

Error Program::Stop() {
  Log().Info("Service stopping ...");
  abort_.Cancel();
  if (!workers_.WaitFor(stop_limit_)) Log().Warning("stopping service timeout");
  Log().Info("====== Stop service: {} ======", kAgentVersion);
  if (utils::GetDeviceStatus() == utils::kStatusRebootNeeded) {
    if (Error error = utils::SetDeviceStatus(utils::kStatusInit)) {
      Log().Error("SetDeviceStatus failed ({})", error);
    }
  }
  return {};
}

void Program::run() {
  Result<std::string> data_folder = utils::GetDataFolder();
  if (!data_folder.ok()) {
    Log().Error("GetDataFolder failed ({})", data_folder.error());
    return;
  }
  const std::string log_folder = platform::JoinPath(*data_folder, "log");
  if (Error error = utils::SetFilePermForCredProvider(log_folder, kLogFolderPermissions)) {
    Log().Error("Failed to change log folder to proper permission: {}", error);
  }
  if (logger::InitStdErrFile(platform::JoinPath(log_folder, "stderr.txt"))) {
    Log().Error("InitStdErrFile failed");
    return;
  }
  logger::ResetLogPathAndLogLevel(platform::JoinPath(log_folder, "service.log"),
                                  platform::JoinPath(*data_folder, "component.debug"));
  Log().Info("====== Start service: {} ======", kAgentVersion);
  // Installers downloaded by an earlier self-update are of no further use.
  (void)platform::RemoveAll(platform::JoinPath(*data_folder, "installers"));

  if (Error error = utils::ReloadDeviceStatus()) {
    Log().Error("ReloadDeviceStatus failed ({})", error);
    return;
  }
  const std::string start_status = utils::GetDeviceStatus();
  Log().Info("Service start with status '{}'", start_status);
  Error status_error;
  if (start_status == utils::kStatusNewlyInstalled) {
    status_error = utils::SetDeviceStatus(utils::kStatusRebootNeeded);
  } else if (start_status == utils::kStatusRebootNeeded) {
    status_error = utils::SetDeviceStatus(utils::kStatusInit);
  }
  if (status_error) {
    Log().Error("SetDeviceStatus failed ({})", status_error);
    return;
  }

  if (isFinalStatus(start_status)) {
    Log().Info("Device status: {}", start_status);
  }
  workers_.Wait();
}

}  // namespace corvqxia::service
