#include "lib/service/route_tables.h"

#include <string_view>
#include <utility>

#include "lib/command/handlers.h"
#include "lib/handler/handlers.h"
#include "lib/handler/user_sync.h"
#include "lib/protocol/message.h"
#include "lib/runtime/abort_signal.h"
#include "lib/runtime/config_manager.h"
#include "lib/runtime/device_status_store.h"
#include "lib/service/conf.h"
#include "lib/service/program.h"

namespace corvqxia::service {
namespace {

namespace channel = protocol::channel;

// The process's one self-update, shared by every connection's upgrade handler so that one update
// runs at a time. Its workers are the process's: the service's stop cancels a download through the
// abort signal and waits for it like for every other worker.
auto_update::UpdateRunner& processUpdates() {
  static auto* const updates = new auto_update::UpdateRunner(
      {.agentVersion = kAgentVersion,
       .limits = {.allowHttp = runtime::GetIntConfig(runtime::kUpdateAllowHttpConfig, 0) == 1},
       .cancel = runtime::AbortSignal(),
       .runInstaller = auto_update::RunInstaller},
      Workers());
  return *updates;
}

// The dummy table with the routes that every later stage keeps: notifications (with or without
// a user synchronisation) and the cloud's errors.
websocket::MessageRoute baseRoute(websocket::conversation& conversation,
                                  std::shared_ptr<handler::ISyncService> sync) {
  websocket::MessageRoute route = getDummyRouteMap();
  route.AddRoute(channel::kNotifyDevice,
                 std::make_shared<handler::NotifyDevice>(conversation, std::move(sync)));
  route.AddRoute(channel::kError, std::make_shared<handler::ErrorHandler>(conversation));
  return route;
}

// The user channels: the cloud's answers with users and its events about them.
void addUserSyncRoutes(websocket::MessageRoute& route, websocket::conversation& conversation,
                       const std::shared_ptr<handler::ISyncService>& sync) {
  const handler::UserSyncEnv env = handler::ProcessUserSyncEnv(conversation);
  route.AddRoute(channel::kUser, std::make_shared<handler::User>(env));
  route.AddRoute(channel::kUserChangedEvent, std::make_shared<handler::UserChange>(env));
  route.AddRoute(channel::kGroupChangedEvent, std::make_shared<handler::GroupChange>(sync));
  route.AddRoute(channel::kLicenseChanged,
                 std::make_shared<handler::LicenseChanged>(sync, db::RandomDb()));
}

// The five command channels.
void addCommandRoutes(websocket::MessageRoute& route, websocket::conversation& conversation,
                      const CommandChannels& commands) {
  const command::CommandHandlerEnv env{.Manager = commands.manager,
                                       .workers = commands.workers,
                                       .conversation = conversation,
                                       .deviceStatus = [] { return runtime::GetDeviceStatus(); }};
  route.AddRoute(channel::kCommandList,
                 std::make_shared<command::ListHandler>(commands.manager->GetListHandler()));
  route.AddRoute(channel::kCommandDownload, std::make_shared<command::DownloadHandler>(
                                                commands.manager->GetDownloadHandler()));
  route.AddRoute(channel::kCommandStart, std::make_shared<command::StartHandler>(env));
  route.AddRoute(channel::kCommandStop, std::make_shared<command::StopHandler>(env));
  route.AddRoute(channel::kCommandChangedEvent, std::make_shared<command::ChangeHandler>(env));
}

}  // namespace

websocket::MessageRoute getDummyRouteMap() {
  websocket::MessageRoute route = websocket::NewMessageRoute();
  const auto dummy = std::make_shared<handler::Dummy>();
  for (const protocol::ChannelTraits& traits : protocol::kChannels) {
    if (traits.pushed) route.AddRoute(traits.name, dummy);
  }
  return route;
}

websocket::MessageRoute getRouteBeforeMetaKeyReady(websocket::conversation& conversation) {
  websocket::MessageRoute route = baseRoute(conversation, nullptr);
  route.AddRoute(channel::kDeviceMetaKey, std::make_shared<handler::DeviceMetaKey>());
  return route;
}

websocket::MessageRoute getRouteBeforeDeviceStatusReady(websocket::conversation& conversation) {
  websocket::MessageRoute route = baseRoute(conversation, nullptr);
  route.AddRoute(channel::kDeviceStatus, std::make_shared<handler::DeviceStatus>());
  return route;
}

std::optional<websocket::MessageRoute> getRouteForStatus(
    websocket::conversation& conversation, const std::string& status,
    std::shared_ptr<handler::ISyncService> sync, const CommandChannels* commands) {
  if (status != runtime::kStatusStaged && status != runtime::kStatusApproved &&
      status != runtime::kStatusRestricted) {
    return std::nullopt;
  }
  websocket::MessageRoute route = baseRoute(conversation, sync);
  if (status == runtime::kStatusRestricted) return route;
  route.AddRoute(channel::kDeviceUpgrade,
                 std::make_shared<handler::DeviceUpgrade>(processUpdates()));
  if (status == runtime::kStatusApproved) {
    if (sync) addUserSyncRoutes(route, conversation, sync);
    if (commands) addCommandRoutes(route, conversation, *commands);
    route.AddRoute(channel::kTenantPublicKey, std::make_shared<handler::TenantPublicKey>());
    route.AddRoute(channel::kTenantPasswordPolicy,
                   std::make_shared<handler::TenantPasswordPolicy>());
    route.AddRoute(channel::kUserResetPassword, std::make_shared<handler::UserResetPassword>());
    route.AddRoute(channel::kUserRegenOTP, std::make_shared<handler::UserRegenOTP>());
    route.AddRoute(channel::kUserVerifyOTP, std::make_shared<handler::UserVerifyOTP>());
  }
  return route;
}

void SetDummyRouteMap(websocket::conversation& conversation) {
  conversation.SetRouteMap(getDummyRouteMap());
}

void SetRouteBeforeMetaKeyReady(websocket::conversation& conversation) {
  conversation.SetRouteMap(getRouteBeforeMetaKeyReady(conversation));
}

void SetRouteBeforeDeviceStatusReady(websocket::conversation& conversation) {
  conversation.SetRouteMap(getRouteBeforeDeviceStatusReady(conversation));
}

bool SetRouteForStatus(websocket::conversation& conversation, const std::string& status,
                       std::shared_ptr<handler::ISyncService> sync,
                       const CommandChannels* commands) {
  std::optional<websocket::MessageRoute> route =
      getRouteForStatus(conversation, status, std::move(sync), commands);
  if (!route) return false;
  conversation.SetRouteMap(std::move(*route));
  return true;
}

}  // namespace corvqxia::service
