#include "lib/service/program.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "lib/activity/activity.h"
#include "lib/command/command_manager.h"
#include "lib/command/runner.h"
#include "lib/crypto/key2_manager.h"
#include "lib/db/activity_db.h"
#include "lib/db/clean.h"
#include "lib/db/random_db.h"
#include "lib/device_uuid/device_uuid.h"
#include "lib/handler/leave_tenant.h"
#include "lib/handler/user_sync.h"
#include "lib/logger/logger.h"
#include "lib/logger/stderr_file.h"
#include "lib/platform/file.h"
#include "lib/runtime/abort_signal.h"
#include "lib/runtime/device_status_store.h"
#include "lib/runtime/files.h"
#include "lib/runtime/machine_selection.h"
#include "lib/runtime/thread_entry.h"
#include "lib/service/command_start.h"
#include "lib/service/conf.h"
#include "lib/service/ipc.h"
#include "lib/service/log.h"
#include "lib/service/reporter.h"
#include "lib/service/sync_thread.h"
#include "lib/service/websocket_threads.h"
#include "lib/system/manager.h"
#include "lib/updater/config_updater.h"
#include "lib/updater/random_db_updater.h"
#include "lib/user/platform/group_names.h"
#include "lib/websocket/conversation.h"

namespace corvqxia::service {
namespace {

constexpr int kLogFolderPermissions = 0755;
constexpr char kCommandDbName[] = "cmd.db";

// Statuses in which the agent never talks to the identity cloud.
bool isFinalStatus(const std::string& status) {
  return status == runtime::kStatusRemoved || status == runtime::kStatusUninstalling ||
         status == runtime::kStatusDeviceUuidDuplicated ||
         status == runtime::kStatusDeviceSignatureChanged;
}

// Installs the process's machine-bound key manager over the system probes.
Error installKey2Manager() {
  Result<std::unique_ptr<crypto::Key2Manager>> manager =
      crypto::NewKey2Manager(std::make_shared<system::Manager>());
  if (!manager.ok()) return manager.error();
  crypto::SetProcessKey2Manager(std::move(*manager));
  return {};
}

// The command scheduler over `store` with the standard runners, the process's conversation and
// flags and the computer's boot time.
std::shared_ptr<command::CommandManager> newCommandManager(std::shared_ptr<db::CommandDB> store,
                                                           const Context& abort) {
  return std::make_shared<command::CommandManager>(
      command::CommandEnv{.store = std::move(store),
                          .runners = std::make_shared<command::RunnerFactory>(),
                          .bootTime = [] { return system::Manager().Uptime(); },
                          .conversation = websocket::Conversation(),
                          .flags = runtime::Flags()},
      command::kQueueCapacity, abort);
}

}  // namespace

WorkerGroup& Workers() {
  // Never destroyed: a worker that outlives the stop bound must not meet a destroyed group.
  static WorkerGroup& workers = *new WorkerGroup;
  return workers;
}

Program::Program() : Program(runtime::AbortSignal(), Workers(), kStopLimit) {}

Program::Program(Context abort, WorkerGroup& workers, Duration stop_limit)
    : abort_(std::move(abort)), workers_(workers), stop_limit_(stop_limit) {}

Program::~Program() {
  if (runner_.joinable()) runner_.join();
}

Error Program::Start(platform::ServiceStatus& status) {
  runner_ = runtime::StartThread(
      "start-up",
      [this, &status] {
        run(status);
        run_ended_.Fire();
      },
      [this](const Error&) { run_ended_.Fire(); });
  return {};
}

Error Program::Stop() {
  Log().Info("Service stopping ...");
  abort_.Cancel();
  const auto deadline = std::chrono::steady_clock::now() + stop_limit_;
  if (!workers_.WaitFor(stop_limit_)) {
    Log().Warning("stopping service timeout");
  } else if (db::ActivityDb().IsOpen()) {
    // Nothing records events any more.
    if (Error error = db::ActivityDb().Checkpoint())
      Log().Warning("activity db checkpoint, {}", error);
  }
  // The start-up sequence returns once its workers have ended. Joining it here, within the same
  // bound, leaves no finished thread behind in the service process, which never destroys its
  // Program; a sequence still busy is left to the end of the process.
  const Duration left =
      std::max<Duration>(Duration::zero(), deadline - std::chrono::steady_clock::now());
  if (runner_.joinable() && run_ended_.WaitFor(left)) {
    runner_.join();
  }
  Log().Info("====== Stop service: {} ======", kAgentVersion);
  if (runtime::GetDeviceStatus() == runtime::kStatusRebootNeeded) {
    if (Error error = runtime::SetDeviceStatus(runtime::kStatusInit)) {
      Log().Error("SetDeviceStatus failed ({})", error);
    }
  }
  return {};
}

int EndProcess(const Program& program, int code) {
  if (!program.Joined()) {
    Log().Warning("workers still running after the stop, the process ends without clean-up");
    logger::FlushAndExit(code);
  }
  return code;
}

void Program::run(platform::ServiceStatus& status) {
  // A step that stops the start-up logs why, and the service manager shows it.
  const auto stopStartUp = [&status](const std::string& reason) {
    Log().Error("{}", reason);
    status.StartUpStopped(reason);
  };
  Result<std::string> data_folder = runtime::GetDataFolder();
  if (!data_folder.ok()) {
    return stopStartUp(fmt::format("GetDataFolder failed ({})", data_folder.error()));
  }
  // Selected before anything acts on the machine (key2 is bound to its system volume); a failure
  // stops the start-up once the log is open.
  Result<platform::MachineSettings> machine = runtime::SelectInstalledMachine();
  // Installed before anything that may need key2; its failure is reported by the key2 Init step.
  Error key2_error = installKey2Manager();
  const std::string log_folder = platform::JoinPath(*data_folder, "log");
  if (Error error = runtime::SetFilePermForCredProvider(log_folder, kLogFolderPermissions)) {
    Log().Error("Failed to change log folder to proper permission: {}", error);
  }
  if (logger::InitStdErrFile(platform::JoinPath(log_folder, "stderr.txt"))) {
    return stopStartUp("InitStdErrFile failed");
  }
  logger::ResetLogPathAndLogLevel(platform::JoinPath(log_folder, "service.log"),
                                  platform::JoinPath(*data_folder, "component.debug"));
  Log().Info("====== Start service: {} ======", kAgentVersion);
  if (!machine.ok())
    return stopStartUp(fmt::format("machine selection failed ({})", machine.error()));
  Log().Info("Machine: {}{}", platform::MachineKindName(machine->kind),
             machine->admin_group.empty() ? "" : ", administrators group " + machine->admin_group);
  activity::InitHostName();
  user::InitGroupNames();
  // Installers downloaded by an earlier self-update are of no further use.
  (void)platform::RemoveAll(platform::JoinPath(*data_folder, "installers"));

  if (Error error = updater::Update(updater::ConfigUpdater())) {
    return stopStartUp(fmt::format("updater.ConfigUpdater failed ({})", error));
  }
  if (Error error = updater::Update(updater::RandomDBUpdater())) {
    return stopStartUp(fmt::format("updater.RandomDBUpdater failed ({})", error));
  }

  if (key2_error.ok()) key2_error = crypto::Init();
  if (key2_error) {
    return stopStartUp(fmt::format("key2 Init failed ({})", key2_error));
  }

  if (Error error = runtime::ReloadDeviceStatus()) {
    return stopStartUp(fmt::format("ReloadDeviceStatus failed ({})", error));
  }
  const std::string start_status = runtime::GetDeviceStatus();
  Log().Info("Service start with status '{}'", start_status);
  Error status_error;
  if (start_status == runtime::kStatusNewlyInstalled) {
    status_error = runtime::SetDeviceStatus(runtime::kStatusRebootNeeded);
  } else if (start_status == runtime::kStatusRebootNeeded) {
    status_error = runtime::SetDeviceStatus(runtime::kStatusInit);
  }
  if (status_error) {
    return stopStartUp(fmt::format("SetDeviceStatus failed ({})", status_error));
  }

  if (Error error = db::RandomDb().Init()) {
    return stopStartUp(fmt::format("Unable to init random db ({})", error));
  }
  if (Error error = db::ActivityDb().Init()) {
    return stopStartUp(fmt::format("Unable to init activity db ({})", error));
  }
  // The command store, none when it could not be opened; the registered clean-up shares it.
  const std::shared_ptr<db::CommandDB> commands = openCommandDb(
      platform::JoinPath(*data_folder, kCommandDbName), [] { return system::Manager().Uptime(); });
  if (commands != nullptr) registerCommandDbCleanUp(commands);

  const device_uuid::SignatureCheck signature = device_uuid::checkDeviceSignature();
  if (signature.error) {
    return stopStartUp(fmt::format("checkDeviceSignature failed ({})", signature.error));
  }
  if (signature.changed) {
    handler::LeaveTenant(runtime::kStatusDeviceSignatureChanged, [](const Error& error) {
      if (error) Log().Error("SetDeviceStatus failed ({})", error);
    });
  }
  // A removal whose clean-up could not take DBCritical left the user data behind.
  if (runtime::HasLeftTenant(runtime::GetDeviceStatus())) (void)db::CleanUpLeftUserData();
  activity::UpdateIfAgentUpgraded(kAgentVersion);

  std::shared_ptr<command::CommandManager> commandManager;
  if (commands != nullptr) {
    commandManager = newCommandManager(commands, abort_);
    workers_.Go("command running",
                [commandManager] { command::RunCommandWorker(*commandManager); });
    workers_.Go("command result upload",
                [commandManager] { command::RunResultUploadWorker(*commandManager); });
  }
  workers_.Go("pipe server", [this, commandManager] {
    startIpcThread(
        abort_, IpcServerOptions{.handshake = ProcessSrpHandshake(), .commands = commandManager});
  });
  if (isFinalStatus(start_status)) {
    Log().Info("Device status: {}", start_status);
    status.Ready();
    workers_.Wait();
    return;
  }
  // Lives as long as the workers that report through it: run returns only after they ended.
  Reporter reporter(websocket::Conversation(), std::make_shared<system::Manager>());
  // The one user synchronisation of the process: connections, notifications, events and the
  // periodic worker share it (and with it the known local accounts).
  const auto sync = std::make_shared<handler::AgentSyncService>(
      handler::ProcessUserSyncEnv(websocket::Conversation()));
  workers_.Go("cloud connection", [this, &reporter, sync, commandManager] {
    startWebsocketThreads(abort_, websocket::Conversation(), reporter, sync, {}, commandManager);
  });
  workers_.Go("periodic sync",
              [this, sync] { startSyncThread(abort_, websocket::Conversation(), sync); });
  status.Ready();
  workers_.Wait();
}

}  // namespace corvqxia::service
