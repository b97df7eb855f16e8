// The actions about the agent's state: the connection switch, the status questions, the login
// check and the activity event.

#include "lib/ipc/handler/status.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/ipc/handler/fake_action_env.h"

namespace corvqxia::ipc {
namespace {

std::string reply(IHandler& handler, std::string data) {
  protocol::RawJson raw{std::move(data)};
  const Response response = handler.Handle(raw);
  handler.AfterHandle(response);
  return EncodeJson(response).value();
}

class StatusActionsTest : public ::testing::Test {
 protected:
  testing::FakeActionWorld world_;
};

TEST_F(StatusActionsTest, SwitchingOffWaitsForTheConnectionToGoDown) {
  // The supervisor takes the conversation down once its connection is closed, and reconnects at
  // once unless the switch is already off.
  bool switchedOffAtClose = false;
  world_.onClose = [this, &switchedOffAtClose] {
    switchedOffAtClose = world_.flags.Get(runtime::kDisconnectSwitchFlag);
    world_.flags.Unset({runtime::kConversationOnlineFlag});
  };
  SetConnectedHandler handler(world_.Env());
  EXPECT_EQ(reply(handler, R"({"connected":false})"), R"({"success":true,"data":{}})");
  EXPECT_EQ(world_.closes, 1);
  EXPECT_TRUE(switchedOffAtClose);
  EXPECT_TRUE(world_.flags.Get(runtime::kDisconnectSwitchFlag));
  EXPECT_FALSE(world_.flags.Get(runtime::kConversationOnlineFlag));
}

TEST_F(StatusActionsTest, SwitchingOnRepliesOnceTheSupervisorHasReconnected) {
  world_.flags.Set({runtime::kDisconnectSwitchFlag});
  world_.flags.Unset({runtime::kConversationOnlineFlag});
  SetConnectedHandler handler(world_.Env());
  std::thread supervisor([this] {
    // Reconnects only once the switch is released.
    ASSERT_TRUE(world_.flags.Wait(runtime::kDisconnectSwitchFlag, false, world_.abort, kNoLimit));
    world_.flags.Set({runtime::kConversationOnlineFlag});
  });
  EXPECT_EQ(reply(handler, R"({"connected":true})"), R"({"success":true,"data":{}})");
  supervisor.join();
  EXPECT_TRUE(world_.flags.Get(runtime::kConversationOnlineFlag));
  EXPECT_EQ(world_.closes, 0);
}

TEST_F(StatusActionsTest, AStoppingServiceEndsTheWaitOfTheSwitch) {
  world_.flags.Unset({runtime::kConversationOnlineFlag});
  world_.abort.Cancel();
  SetConnectedHandler handler(world_.Env());
  EXPECT_EQ(reply(handler, R"({"connected":true})"), R"({"success":true,"data":{}})");
}

TEST_F(StatusActionsTest, ASwitchThatIsNotReachedInTimeIsAnsweredAsNoResponse) {
  world_.switchLimit = Duration::zero();
  const std::string noResponse =
      R"({"success":false,"data":{"code":6,"reason":"server no response"}})";
  {
    // The supervisor never reconnects.
    world_.flags.Unset({runtime::kConversationOnlineFlag});
    SetConnectedHandler handler(world_.Env());
    EXPECT_EQ(reply(handler, R"({"connected":true})"), noResponse);
  }
  {
    // The connection never goes down.
    world_.flags.Set({runtime::kConversationOnlineFlag});
    SetConnectedHandler handler(world_.Env());
    EXPECT_EQ(reply(handler, R"({"connected":false})"), noResponse);
    EXPECT_TRUE(world_.flags.Get(runtime::kDisconnectSwitchFlag));
  }
  {
    // A connection that never comes up is switched off all the same.
    world_.flags.Unset({runtime::kConversationOnlineFlag, runtime::kDisconnectSwitchFlag});
    SetConnectedHandler handler(world_.Env());
    EXPECT_EQ(reply(handler, R"({"connected":false})"), R"({"success":true,"data":{}})");
    EXPECT_TRUE(world_.flags.Get(runtime::kDisconnectSwitchFlag));
  }
}

TEST_F(StatusActionsTest, StatusQuestionsAnswerTheCurrentState) {
  CheckWebsocketConnectedHandler websocket(world_.Env());
  CheckMasterKeyHandler master(world_.Env());
  EXPECT_EQ(reply(websocket, "garbage"), R"({"success":true,"data":{"ready":true}})");
  // Before the cloud has sent the master key.
  EXPECT_EQ(reply(master, ""), R"({"success":true,"data":{"ready":false}})");
  world_.flags.Unset({runtime::kConversationOnlineFlag});
  world_.masterKeyReady = true;
  EXPECT_EQ(reply(websocket, "null"), R"({"success":true,"data":{"ready":false}})");
  EXPECT_EQ(reply(master, "null"), R"({"success":true,"data":{"ready":true}})");
}

TEST_F(StatusActionsTest, CheckLoginReportsAnError) {
  CheckLoginHandler handler(world_.Env());
  EXPECT_EQ(reply(handler, R"({"process_id":18446744073709551615})"),
            R"({"success":true,"data":{}})");
  EXPECT_EQ(world_.errorsNotified, 1);
}

TEST_F(StatusActionsTest, AddActivityHandsTheEventToTheCache) {
  AddActivityHandler handler(world_.Env());
  EXPECT_EQ(reply(handler, R"({"level":2,"log_time":0,"actor":"alice","event":"user_login_)"
                           R"(succeeded","display_args":["alice","pc"]})"),
            R"({"success":true,"data":{}})");
  EXPECT_EQ(reply(handler, R"({"level":1,"log_time":1700000000123,"actor":"bob","event":"e",)"
                           R"("display_args":[]})"),
            R"({"success":true,"data":{}})");
  // Milliseconds since 1970-01-01 UTC, seen in whole seconds.
  EXPECT_EQ(world_.activities, (std::vector<std::string>{"2 0 alice user_login_succeeded alice,pc",
                                                         "1 1700000000 bob e "}));
}

TEST_F(StatusActionsTest, RequestsThatDoNotParseAreRefused) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<IHandler>(ActionEnv)> make;
    const char* data;
    const char* reply;
  };
  const std::string requestError =
      R"({"success":false,"data":{"code":2,"reason":"request error"}})";
  const Case cases[] = {
      {"set_connected",
       [](ActionEnv env) { return std::make_unique<SetConnectedHandler>(std::move(env)); },
       R"({"connected":"yes"})", requestError.c_str()},
      {"check_login",
       [](ActionEnv env) { return std::make_unique<CheckLoginHandler>(std::move(env)); },
       R"({"process_id":-1})", requestError.c_str()},
      {"add_activity",
       [](ActionEnv env) { return std::make_unique<AddActivityHandler>(std::move(env)); },
       R"({"log_time":"today"})", R"({"success":false,"data":{}})"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<IHandler> handler = c.make(world_.Env());
    EXPECT_EQ(reply(*handler, c.data), c.reply) << c.name;
    EXPECT_EQ(reply(*handler, "not json"), c.reply) << c.name;
  }
  EXPECT_EQ(world_.closes, 0);
  EXPECT_EQ(world_.errorsNotified, 0);
  EXPECT_TRUE(world_.activities.empty());
}

}  // namespace
}  // namespace corvqxia::ipc
