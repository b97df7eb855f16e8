#include "lib/service/websocket_threads.h"

#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "lib/channel_manager/request_manager.h"
#include "lib/crypto/master_key.h"
#include "lib/db/clean.h"
#include "lib/device_uuid/device_uuid.h"
#include "lib/protocol/message.h"
#include "lib/quit_manager/quit_manager.h"
#include "lib/service/log.h"
#include "lib/service/route_tables.h"
#include "lib/service/verifier_start.h"
#include "lib/utils/device_status.h"
#include "lib/utils/flag_watcher.h"
#include "lib/utils/thread_entry.h"
#include "lib/utils/worker_group.h"

namespace corvqxia::service {
namespace {

// The channels whose answers the sign-in actions wait for.
constexpr std::string_view kAnsweredChannels[] = {
    protocol::channel::kUserResetPassword,
    protocol::channel::kUserRegenOTP,
    protocol::channel::kUserVerifyOTP,
    protocol::channel::kTenantPasswordPolicy,
};

// The supervisor loop and the initial exchange of each connection.
class supervisor {
 public:
  supervisor(const Context& abort, websocket::conversation& conversation, Reporter& reporter,
             std::shared_ptr<handler::ISyncService> sync, const SupervisorOptions& options,
             ConversationHelper& helper)
      : abort_(abort),
        conversation_(conversation),
        reporter_(reporter),
        sync_(std::move(sync)),
        options_(options),
        helper_(helper) {}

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
};

void supervisor::run() {
  const device_uuid::DeviceSignature signature = device_uuid::CurrentSignature();
  while (!abort_.Cancelled()) {
    if (utils::Flags().Get(utils::kDisconnectSwitchFlag)) {
      Log().Info("DisconnectedMock set, don't connect");
      options_.sleep(abort_, options_.disconnectedPause);
      continue;
    }
    bool again = true;
    // A pass that throws counts as a failed attempt.
    if (utils::RunGuarded("connection supervisor", [&] { again = connectOnce(signature); })) {
      helper_.IncreaseBackoff();
    }
    if (!again) return;
  }
}

bool supervisor::connectOnce(const device_uuid::DeviceSignature& signature) {
  const std::string status = utils::GetDeviceStatus();
  if (utils::HasLeftTenant(status)) {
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
    if (Error error = utils::SetDeviceStatus(utils::kStatusRemoved)) {
      Log().Warning("set device status to removed failed: {}", error);
    }
    quit_manager::DoQuit();
    (void)db::CleanUpRDBAndVDB();
    return false;
  }
  if (status == utils::kStatusRebootNeeded) {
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
  bool again = true;
  if (utils::RunGuarded("initial exchange",
                        [&] { again = serveConnection(connection, workers); })) {
    // As after a failed initial exchange; the connection ends first so that its workers end.
    helper_.IncreaseBackoff();
    connection.Cancel();
    helper_.Close();
    workers.Wait();
    utils::Flags().Unset({utils::kConversationOnlineFlag});
  }
  return again;
}

bool supervisor::serveConnection(const Context& connection, WorkerGroup& workers) {
  if (Error error = getInitInfo(connection)) {
    Log().Warning("getInitInfo failed: {}", error);
    if (utils::GetDeviceStatus() != utils::kStatusRestricted) {
      helper_.IncreaseBackoff();
      helper_.Close();
      workers.Wait();
      return true;
    }
  }
  helper_.ResetBackoff();

  const std::string current = utils::GetDeviceStatus();
  if (!SetRouteForStatus(conversation_, current, sync_)) {
    Log().Info("deviceStatus go into {}, break", current);
    return false;
  }
  if (current == utils::kStatusApproved && sync_) (void)sync_->SyncUser(false);
  utils::Flags().Set({utils::kConversationOnlineFlag});
  workers.Wait();
  helper_.Close();
  utils::Flags().Unset({utils::kConversationOnlineFlag});
  return true;
}

Error supervisor::getInitInfo(const Context& connection) {
  utils::FlagWatcher& flags = utils::Flags();
  flags.Unset({utils::kDeviceStatusReadyFlag});
  if (!crypto::IsMasterKeyReady()) {
    SetRouteBeforeMetaKeyReady(conversation_);
    RETURN_IF_ERROR(getMasterKey(conversation_));
    if (!flags.Wait(utils::kMasterKeyReadyFlag, true, connection, options_.initInfoTimeout)) {
      return Error::New("master key is not ready in time");
    }
  }
  if (!flags.Get(utils::kVerifierReadyFlag)) {
    RETURN_IF_ERROR(initializeVerifierDb());
    flags.Set({utils::kVerifierReadyFlag});
    Log().Info("Verifier db ready");
  }
  SetRouteBeforeDeviceStatusReady(conversation_);
  RETURN_IF_ERROR(updateDeviceStatus(conversation_));
  if (!flags.Wait(utils::kDeviceStatusReadyFlag, true, connection, options_.initInfoTimeout)) {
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
                           const SupervisorOptions& options) {
  Log().Info("[websocketThreads] start");
  ConversationHelper helper(conversation, options.sleep);
  for (std::string_view channel : kAnsweredChannels) {
    channel_manager::AddChannel(
        std::string(channel),
        channel_manager::NewRequestManager(abort, std::string(channel), conversation));
  }
  supervisor loop(abort, conversation, reporter, std::move(sync), options, helper);
  std::thread looping = utils::StartThread("connection supervisor", [&loop] { loop.run(); });
  abort.WaitFor(kNoLimit);
  helper.Close();
  looping.join();
  Log().Info("[websocketThreads] stopped");
}

}  // namespace corvqxia::service
