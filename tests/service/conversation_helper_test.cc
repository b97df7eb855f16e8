#include "lib/service/conversation_helper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/protocol/device.h"
#include "lib/protocol/message.h"
#include "lib/runtime/abort_signal.h"
#include "tests/fixtures/websocket_server.h"
#include "tests/service/fake_cloud.h"
#include "tests/support/fake_conversation.h"
#include "tests/support/log_capture.h"

namespace corvqxia::service {
namespace {

using namespace std::chrono_literals;

// Generous bound for waits that normally end in milliseconds; reaching it is a failure.
constexpr Duration kPatience = 10s;

// Records the delays asked of it and returns at once, unless the abort has fired.
class RecordingSleep {
 public:
  SleepFunc Func() {
    return [this](const Context& abort, Duration delay) {
      std::lock_guard lock(mutex_);
      delays_.push_back(delay);
      return abort.Cancelled();
    };
  }
  std::vector<Duration> Delays() const {
    std::lock_guard lock(mutex_);
    return delays_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Duration> delays_;
};

class ConversationHelperTest : public ::testing::Test {
 protected:
  corvqxia::testing::TempMachineRoot machine_;
  corvqxia::testing::LogCapture logs_{machine_};
  testing::FakeCloud cloud_{machine_};
  Context abort_;
  websocket::conversation conversation_{abort_};
  RecordingSleep sleep_;
  ConversationHelper helper_{conversation_, sleep_.Func()};
};

TEST_F(ConversationHelperTest, FailedAttemptsBackOffZeroOneThreeSevenThenTen) {
  cloud_.server().SetUpgradePolicy([](const fixtures::UpgradeRequest&) { return 502; });
  for (int attempt = 0; attempt < 6; ++attempt) {
    const Error error = helper_.ResetConnectionWithBackoff(abort_, {});
    ASSERT_FALSE(error.ok());
    EXPECT_FALSE(error.Is(websocket::ErrServerRejected()));
    helper_.IncreaseBackoff();
  }
  const std::vector<Duration> expected = {0s, 1s, 3s, 7s, 10s, 10s};
  EXPECT_EQ(sleep_.Delays(), expected);
  EXPECT_EQ(logs_.Count("info", "sleep 0s"), 1u);
  EXPECT_EQ(logs_.Count("info", "sleep 10s"), 2u);
  EXPECT_EQ(logs_.Count("info", "connect to server '" + cloud_.Domain() + "'"), 6u);
  EXPECT_NE(logs_.Log().find("level=warning msg=\"create connection failed: websocket: bad "
                             "handshake (HTTP 502"),
            std::string::npos);

  helper_.ResetBackoff();
  ASSERT_FALSE(helper_.ResetConnectionWithBackoff(abort_, {}).ok());
  EXPECT_EQ(sleep_.Delays().back(), 0s);
}

TEST_F(ConversationHelperTest, RefusalIsServerRejected) {
  cloud_.server().SetUpgradePolicy([](const fixtures::UpgradeRequest&) { return 403; });
  EXPECT_TRUE(helper_.ResetConnectionWithBackoff(abort_, {}).Is(websocket::ErrServerRejected()));
}

TEST_F(ConversationHelperTest, AbortDuringTheDelayReturnsWithoutConnecting) {
  abort_.Cancel();
  EXPECT_TRUE(helper_.ResetConnectionWithBackoff(abort_, {}).ok());
  EXPECT_EQ(cloud_.server().TcpConnections(), 0u);
  EXPECT_FALSE(logs_.Logged("info", "connect to server '" + cloud_.Domain() + "'"));
}

TEST_F(ConversationHelperTest, MissingSettingIsLoggedAndReturned) {
  std::filesystem::remove(machine_.DataPath("tenant"));
  EXPECT_FALSE(helper_.ResetConnectionWithBackoff(abort_, {}).ok());
  EXPECT_NE(logs_.Log().find("level=error msg=\"collectConnectionInfo failed: "),
            std::string::npos);
  EXPECT_EQ(cloud_.server().TcpConnections(), 0u);
}

TEST_F(ConversationHelperTest, SuccessInstallsTheConnectionInAFreshConversationAndCloseEndsIt) {
  const Context before = conversation_.Context();
  device_uuid::DeviceSignature signature;
  signature.BiosUuid = "4C4C4544-0042";
  ASSERT_TRUE(helper_.ResetConnectionWithBackoff(abort_, signature).ok());
  EXPECT_TRUE(logs_.Logged("info", "connect to server '" + cloud_.Domain() + "' success"));
  EXPECT_TRUE(before.Cancelled());
  EXPECT_FALSE(conversation_.Context().Cancelled());
  ASSERT_TRUE(cloud_.server().WaitForOpenSessions(1, kPatience));
  EXPECT_NE(cloud_.server().Upgrades().front().Header("X-QX-User-Info"), "");

  // The conversation writes on the new connection.
  ASSERT_TRUE(getMasterKey(conversation_).ok());
  ASSERT_TRUE(conversation_.SendResponse().ok());
  ASSERT_TRUE(cloud_.WaitForCount("deviceMetaKey", 1, kPatience));

  helper_.Close();
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!cloud_.server().OpenSessions().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(cloud_.server().OpenSessions().empty());
}

// Records the messages queued on it; fails every BufferResponse with `failure` when set.
class RecordingPort : public corvqxia::testing::WrittenWhenQueuedPort {
 public:
  Error BufferResponse(std::string_view channel, const channel_manager::Payload& payload) override {
    if (failure) return failure;
    Result<std::string> data = payload.Encode();
    queued.emplace_back(std::string(channel), data.ok() ? *data : "");
    return {};
  }
  corvqxia::Context Context() const override { return {}; }

  Error failure;
  std::vector<std::pair<std::string, std::string>> queued;
};

TEST(AskCloudTest, QueuesTheEmptyRequestOrLogsAndReturnsTheFailure) {
  const corvqxia::testing::TempMachineRoot machine;
  const corvqxia::testing::LogCapture logs{machine};
  struct Case {
    Error (*ask)(channel_manager::IConversationPort&);
    const char* channel;
  };
  for (const Case& c :
       {Case{getMasterKey, "deviceMetaKey"}, Case{updateDeviceStatus, "deviceStatus"}}) {
    RecordingPort port;
    ASSERT_TRUE(c.ask(port).ok());
    const std::vector<std::pair<std::string, std::string>> expected = {{c.channel, "{}"}};
    EXPECT_EQ(port.queued, expected);

    port.failure = channel_manager::ErrWebsocketTimeout();
    EXPECT_TRUE(c.ask(port).Is(channel_manager::ErrWebsocketTimeout()));
  }
  EXPECT_EQ(logs.Count("error", "Failed to BufferResponse websocket timeout"), 2u);
}

}  // namespace
}  // namespace corvqxia::service
