#include "lib/service/route_tables.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "lib/command/handlers.h"
#include "lib/handler/handlers.h"
#include "lib/handler/user_sync.h"
#include "lib/protocol/message.h"
#include "lib/runtime/flag_watcher.h"
#include "tests/support/fake_conversation.h"
#include "tests/support/temp_folder.h"

namespace corvqxia::service {
namespace {

// The channels of the dummy table, in the cloud's order.
const char* const kChannels[] = {
    "notifyDevice",
    "deviceStatus",
    "deviceMetaKey",
    "user",
    "userChangedEvent",
    "groupChangedEvent",
    "error",
    "deviceUpgrade",
    "licenseChanged",
    "tenantPublicKey",
    "tenantPasswordPolicy",
    "userResetPassword",
    "userRegenOTP",
    "userVerifyOTP",
    "commandList",
    "commandDownload",
    "commandStart",
    "commandStop",
    "commandChangedEvent",
};

// The handler type of every channel of `route`; a channel without a route is a failure.
std::map<std::string, std::type_index> HandlerTypes(const websocket::MessageRoute& route) {
  std::map<std::string, std::type_index> types;
  for (const char* channel : kChannels) {
    const std::shared_ptr<websocket::MessageHandlerInterface> handler = route.Route(channel);
    EXPECT_NE(handler, nullptr) << channel;
    if (handler) {
      const websocket::MessageHandlerInterface& routed = *handler;
      types.emplace(channel, typeid(routed));
    }
  }
  return types;
}

// The dummy table with `overrides`.
std::map<std::string, std::type_index> Expected(
    const std::map<std::string, std::type_index>& overrides) {
  std::map<std::string, std::type_index> types;
  for (const char* channel : kChannels) types.emplace(channel, typeid(handler::Dummy));
  for (const auto& [channel, type] : overrides) types.insert_or_assign(channel, type);
  return types;
}

TEST(RouteTablesTest, DummyTableRoutesEveryCloudChannelToTheDummy) {
  const websocket::MessageRoute route = getDummyRouteMap();
  EXPECT_EQ(HandlerTypes(route), Expected({}));
  EXPECT_EQ(route.Route("commandFinish"), nullptr);
}

TEST(RouteTablesTest, EachStageRoutesItsChannels) {
  websocket::conversation conversation{Context()};
  const std::map<std::string, std::type_index> always = {
      {"notifyDevice", typeid(handler::NotifyDevice)}, {"error", typeid(handler::ErrorHandler)}};
  const auto with = [&](std::map<std::string, std::type_index> more) {
    more.insert(always.begin(), always.end());
    return Expected(more);
  };
  EXPECT_EQ(HandlerTypes(getRouteBeforeMetaKeyReady(conversation)),
            with({{"deviceMetaKey", typeid(handler::DeviceMetaKey)}}));
  EXPECT_EQ(HandlerTypes(getRouteBeforeDeviceStatusReady(conversation)),
            with({{"deviceStatus", typeid(handler::DeviceStatus)}}));

  struct Case {
    const char* status;
    std::map<std::string, std::type_index> routed;  // besides notifications and errors
  };
  const Case cases[] = {
      {"staged", {{"deviceUpgrade", typeid(handler::DeviceUpgrade)}}},
      {"approved",
       {{"deviceUpgrade", typeid(handler::DeviceUpgrade)},
        {"tenantPublicKey", typeid(handler::TenantPublicKey)},
        {"tenantPasswordPolicy", typeid(handler::TenantPasswordPolicy)},
        {"userResetPassword", typeid(handler::UserResetPassword)},
        {"userRegenOTP", typeid(handler::UserRegenOTP)},
        {"userVerifyOTP", typeid(handler::UserVerifyOTP)}}},
      {"restricted", {}},
  };
  for (const Case& c : cases) {
    const std::optional<websocket::MessageRoute> route =
        getRouteForStatus(conversation, c.status, nullptr);
    ASSERT_TRUE(route.has_value()) << c.status;
    EXPECT_EQ(HandlerTypes(*route), with(c.routed)) << c.status;
    EXPECT_TRUE(SetRouteForStatus(conversation, c.status, nullptr)) << c.status;
  }
  // With a user synchronisation, the approved table routes the user channels to it.
  class NoSync : public handler::ISyncService {
    Error SyncUser(bool /*local*/) override { return Error(); }
  };
  const std::optional<websocket::MessageRoute> approved =
      getRouteForStatus(conversation, "approved", std::make_shared<NoSync>());
  ASSERT_TRUE(approved.has_value());
  std::map<std::string, std::type_index> withSync = cases[1].routed;
  withSync.insert({{"user", typeid(handler::User)},
                   {"userChangedEvent", typeid(handler::UserChange)},
                   {"groupChangedEvent", typeid(handler::GroupChange)},
                   {"licenseChanged", typeid(handler::LicenseChanged)}});
  EXPECT_EQ(HandlerTypes(*approved), with(withSync));

  for (const char* status : {"init", "removed", "reboot_needed", "device_uuid_duplicated",
                             "device_signature_changed", "uninstalling", ""}) {
    EXPECT_FALSE(getRouteForStatus(conversation, status, nullptr).has_value()) << status;
    EXPECT_FALSE(SetRouteForStatus(conversation, status, nullptr)) << status;
  }
}

// A request on an answered channel waits for a message that only a handler of the approved table
// can hand over: an answered channel without one would leave every such request to time out.
TEST(RouteTablesTest, EveryAnsweredChannelHasAHandlerOnceApproved) {
  websocket::conversation conversation{Context()};
  const std::optional<websocket::MessageRoute> approved =
      getRouteForStatus(conversation, "approved", nullptr);
  ASSERT_TRUE(approved.has_value());
  int answered = 0;
  for (const protocol::ChannelTraits& traits : protocol::kChannels) {
    if (!traits.answered) continue;
    ++answered;
    const std::shared_ptr<websocket::MessageHandlerInterface> handler =
        approved->Route(traits.name);
    ASSERT_NE(handler, nullptr) << traits.name;
    const websocket::MessageHandlerInterface& routed = *handler;
    EXPECT_NE(std::type_index(typeid(routed)), std::type_index(typeid(handler::Dummy)))
        << traits.name;
  }
  EXPECT_EQ(answered, 4);
}

TEST(RouteTablesTest, ApprovedTableRoutesTheCommandChannelsWhenThereIsAScheduler) {
  websocket::conversation conversation{Context()};
  testing::TempFolder folder("route-commands");
  Result<std::unique_ptr<db::CommandDB>> store = db::NewCommandDb(folder.Join("cmd.db"));
  ASSERT_TRUE(store.ok());
  testing::FakeConversation port;
  runtime::FlagWatcher flags;
  WorkerGroup workers;
  const CommandChannels commands{
      std::make_shared<command::CommandManager>(command::CommandEnv{.store = std::move(*store),
                                                                    .runners = nullptr,
                                                                    .bootTime = nullptr,
                                                                    .conversation = port,
                                                                    .flags = flags},
                                                command::kQueueCapacity, Context()),
      workers};
  const std::map<std::string, std::type_index> commandRoutes = {
      {"commandList", typeid(command::ListHandler)},
      {"commandDownload", typeid(command::DownloadHandler)},
      {"commandStart", typeid(command::StartHandler)},
      {"commandStop", typeid(command::StopHandler)},
      {"commandChangedEvent", typeid(command::ChangeHandler)}};
  for (const char* status : {"staged", "approved", "restricted"}) {
    const std::optional<websocket::MessageRoute> route =
        getRouteForStatus(conversation, status, nullptr, &commands);
    ASSERT_TRUE(route.has_value());
    const std::map<std::string, std::type_index> types = HandlerTypes(*route);
    for (const auto& [channel, type] : commandRoutes) {
      const bool served = std::string(status) == "approved";
      EXPECT_EQ(types.at(channel) == type, served) << status << " " << channel;
      EXPECT_EQ(types.at(channel) == typeid(handler::Dummy), !served) << status << " " << channel;
    }
  }
}

}  // namespace
}  // namespace corvqxia::service
