#include "lib/service/websocket_threads.h"

#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "lib/channel_manager/request_manager.h"
#include "lib/crypto/master_key.h"
#include "lib/device_uuid/device_uuid.h"
#include "lib/handler/leave_tenant.h"
#include "lib/protocol/message.h"
#include "lib/runtime/device_status_store.h"
#include "lib/runtime/flag_watcher.h"
#include "lib/runtime/thread_entry.h"
#include "lib/runtime/worker_group.h"
#include "lib/service/log.h"
#include "lib/service/route_tables.h"
#include "lib/service/verifier_start.h"

namespace corvqxia::service {
namespace {

// The supervisor loop and the initial exchange of each connection.
class supervisor {
 public:
  supervisor(const Context& abort, websocket::conversation& conversation, Reporter& reporter,
             std::shared_ptr<handler::ISyncService> sync, const SupervisorOptions& options,
             ConversationHelper& helper, std::shared_ptr<command::CommandManager> commands)
      : abort_(abort),
        conversation_(conversation),
        reporter_(reporter),
        sync_(std::move(sync)),
        options_(options),
        helper_(helper),
        commands_(std::move(commands)) {}

  // Repeats connection attempts until the abort or one of the loop's exits.
  void run();

 private:
  // Handles one connection from its attempt to its end; false when the loop ends.
  bool connectOnce(const device_uuid::DeviceSignature& signature);
  // The connected part of connectOnce: the initial exchange, the routes, then waiting for the
  // connection's `workers` to end.
  bool serveConnection(const Context& connection, WorkerGroup& workers);
  Error getInitInfo(const Context& connection);
  Error rebootNeededDo();
  void runConversation();
  Duration reportPeriod() const {
    return options_.reportPeriod ? *options_.reportPeriod : ReportPeriod();
  }

  const Context abort_;
  websocket::conversation& conversation_;
  Reporter& reporter_;
  const std::shared_ptr<handler::ISyncService> sync_;
  const SupervisorOptions& options_;
  ConversationHelper& helper_;
  const std::shared_ptr<command::CommandManager> commands_;
  // The work of the command messages; joined when the loop is destroyed, after every connection.
  WorkerGroup commandMessageWorkers_;
};

void supervisor::run() {
  const device_uuid::DeviceSignature signature = device_uuid::CurrentSignature();
  while (!abort_.Cancelled()) {
    if (runtime::Flags().Get(runtime::kDisconnectSwitchFlag)) {
      Log().Info("DisconnectedMock set, don't connect");
      options_.sleep(abort_, options_.disconnectedPause);
      continue;
    }
    bool again = true;
    // A pass that throws counts as a failed attempt.
    if (runtime::RunGuarded("connection supervisor", [&] { again = connectOnce(signature); })) {
      helper_.IncreaseBackoff();
    }
    if (!again) return;
  }
}

bool supervisor::connectOnce(const device_uuid::DeviceSignature& signature) {
  const std::string status = runtime::GetDeviceStatus();
  if (runtime::HasLeftTenant(status)) {
    Log().Info("deviceStatus go into {}, break", status);
    return false;
  }
  const Error connectError = helper_.ResetConnectionWithBackoff(abort_, signature);
  if (abort_.Cancelled()) return false;
  if (connectError) {
    Log().Warning("create connection failed: {}", connectError);
    if (!connectError.Is(websocket::ErrServerRejected())) {
      helper_.IncreaseBackoff();
      return true;
    }
    // The cloud refuses this device: it leaves the tenant for good.
    handler::LeaveTenant(runtime::kStatusRemoved, [](const Error& error) {
      if (error) Log().Warning("set device status to removed failed: {}", error);
    });
    return false;
  }
  if (status == runtime::kStatusRebootNeeded) {
    (void)rebootNeededDo();
    return false;
  }

  // The workers of this connection end with its conversation; the group joins them, also when
  // the loop ends while they still run.
  const Context connection = conversation_.Context();
  // A worker that fails ends the connection, and with it the others; the loop then reconnects.
  const auto endConnection = [connection](const Error&) { connection.Cancel(); };
  WorkerGroup workers;
  workers.Go(
      "reporter",
      [this, connection, period = reportPeriod()] { reporter_.runReporter(connection, period); },
      endConnection);
  workers.Go(
      "conversation", [this] { runConversation(); }, endConnection);
  workers.Go(
      "activity upload",
      [this, connection] {
        activity::RunUploader(connection, conversation_, options_.uploadPause);
      },
      endConnection);
  if (commands_) {
    workers.Go(
        "command sync",
        [this, connection] {
          command::RunCommandSyncWorker(*commands_, connection,
                                        [] { return runtime::GetDeviceStatus(); });
        },
        endConnection);
  }
  bool again = true;
  if (runtime::RunGuarded("initial exchange",
                          [&] { again = serveConnection(connection, workers); })) {
    // As after a failed initial exchange; the connection ends first so that its workers end.
    helper_.IncreaseBackoff();
    connection.Cancel();
    helper_.Close();
    workers.Wait();
    runtime::Flags().Unset({runtime::kConversationOnlineFlag});
  }
  return again;
}

bool supervisor::serveConnection(const Context& connection, WorkerGroup& workers) {
  if (Error error = getInitInfo(connection)) {
    Log().Warning("getInitInfo failed: {}", error);
    if (runtime::GetDeviceStatus() != runtime::kStatusRestricted) {
      helper_.IncreaseBackoff();
      helper_.Close();
      workers.Wait();
      return true;
    }
  }
  helper_.ResetBackoff();

  const std::string current = runtime::GetDeviceStatus();
  const CommandChannels commandChannels{commands_, commandMessageWorkers_};
  if (!SetRouteForStatus(conversation_, current, sync_, commands_ ? &commandChannels : nullptr)) {
    Log().Info("deviceStatus go into {}, break", current);
    return false;
  }
  if (current == runtime::kStatusApproved && sync_) (void)sync_->SyncUser(false);
  runtime::Flags().Set({runtime::kConversationOnlineFlag});
  workers.Wait();
  helper_.Close();
  runtime::Flags().Unset({runtime::kConversationOnlineFlag});
  return true;
}

Error supervisor::getInitInfo(const Context& connection) {
  runtime::FlagWatcher& flags = runtime::Flags();
  flags.Unset({runtime::kDeviceStatusReadyFlag});
  if (!crypto::IsMasterKeyReady()) {
    SetRouteBeforeMetaKeyReady(conversation_);
    RETURN_IF_ERROR(getMasterKey(conversation_));
    if (!flags.Wait(runtime::kMasterKeyReadyFlag, true, connection, options_.initInfoTimeout)) {
      return Error::New("master key is not ready in time");
    }
  }
  if (!flags.Get(runtime::kVerifierReadyFlag)) {
    RETURN_IF_ERROR(initializeVerifierDb());
    flags.Set({runtime::kVerifierReadyFlag});
    Log().Info("Verifier db ready");
  }
  SetRouteBeforeDeviceStatusReady(conversation_);
  RETURN_IF_ERROR(updateDeviceStatus(conversation_));
  if (!flags.Wait(runtime::kDeviceStatusReadyFlag, true, connection, options_.initInfoTimeout)) {
    return Error::New("device status is not ready in time");
  }
  return {};
}

// The first connection after installation reports the computer once, and nothing else: the
// conversation does not run, and the connection stays open and unread until the service stops.
Error supervisor::rebootNeededDo() {
  SetDummyRouteMap(conversation_);
  Error last;
  if (Error error = reporter_.reportSystemStatus()) {
    Log().Error("reportSystemStatus failed {}", error);
    last = error;
  } else if (Error error = conversation_.SendResponse()) {
    Log().Error("SendResponse for reportSystemStatus failed {}", error);
    last = error;
  }
  if (Error error = reporter_.reportSystemInfo()) {
    Log().Error("reportSystemInfo failed {}", error);
    last = error;
  } else if (Error error = conversation_.SendResponse()) {
    Log().Error("SendResponse for reportSystemInfo failed {}", error);
    last = error;
  }
  return last;
}

void supervisor::runConversation() {
  Log().Info("Conversation start");
  conversation_.Run();
  conversation_.Stop();
  Log().Info("Conversation stop");
}

}  // namespace

void startWebsocketThreads(const Context& abort, websocket::conversation& conversation,
                           Reporter& reporter, std::shared_ptr<handler::ISyncService> sync,
                           const SupervisorOptions& options,
                           std::shared_ptr<command::CommandManager> commands) {
  Log().Info("[websocketThreads] start");
  ConversationHelper helper(conversation, options.sleep);
  // A request manager for each channel whose answers the sign-in actions wait for.
  for (const protocol::ChannelTraits& traits : protocol::kChannels) {
    if (!traits.answered) continue;
    const std::string channel(traits.name);
    channel_manager::AddChannel(channel,
                                channel_manager::NewRequestManager(abort, channel, conversation));
  }
  supervisor loop(abort, conversation, reporter, std::move(sync), options, helper,
                  std::move(commands));
  std::thread looping = runtime::StartThread("connection supervisor", [&loop] { loop.run(); });
  abort.WaitFor(kNoLimit);
  helper.Close();
  looping.join();
  Log().Info("[websocketThreads] stopped");
}

}  // namespace corvqxia::service
