#include "lib/service/websocket_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/db/clean.h"
#include "lib/handler/handlers.h"
#include "lib/runtime/device_status_store.h"
#include "lib/runtime/flag_watcher.h"
#include "lib/system/manager.h"
#include "tests/fixtures/websocket_server.h"
#include "tests/service/fake_cloud.h"
#include "tests/support/log_capture.h"

namespace corvqxia::service {
namespace {

using namespace std::chrono_literals;

// Generous bound for waits that normally end well within a second; reaching it is a failure.
constexpr Duration kPatience = 10s;
// How long a test watches for something that must not happen.
constexpr Duration kQuietPeriod = 300ms;
// The injected waits last this fraction of the real ones.
constexpr int kTimeScale = 100;

bool WaitUntil(const std::function<bool()>& condition, Duration limit = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Records each user synchronisation and whether the conversation was online at that moment.
class FakeSync : public handler::ISyncService {
 public:
  Error SyncUser(bool local) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({local, runtime::Flags().Get(runtime::kConversationOnlineFlag)});
    return {};
  }
  struct Call {
    bool full;
    bool online;
    friend bool operator==(const Call&, const Call&) = default;
  };
  std::vector<Call> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

class WebsocketThreadsTest : public ::testing::Test {
 protected:
  WebsocketThreadsTest() {
    options_.sleep = [this](const Context& abort, Duration delay) {
      {
        std::lock_guard lock(mutex_);
        delays_.push_back(delay);
      }
      return abort.WaitFor(delay / kTimeScale);
    };
    options_.initInfoTimeout = kPatience;
    options_.reportPeriod = std::chrono::hours(1);
    options_.uploadPause = std::chrono::hours(1);
    db::RegisterCleanDBCallback("counted", [this] {
      ++cleanUps_;
      return Error();
    });
  }

  ~WebsocketThreadsTest() override {
    if (worker_.valid()) Stop();
    if (HasFailure()) std::cerr << logs_.Log();
  }

  void SetStatus(const std::string& status) { ASSERT_TRUE(runtime::SetDeviceStatus(status).ok()); }

  void Start() {
    worker_ = std::async(std::launch::async, [this] {
      startWebsocketThreads(abort_, conversation_, reporter_, sync_, options_);
    });
  }

  // Cancels the abort and expects the worker to end promptly.
  void Stop() {
    const std::size_t stopped = logs_.Count("info", "[websocketThreads] stopped");
    abort_.Cancel();
    ASSERT_EQ(worker_.wait_for(kPatience), std::future_status::ready);
    worker_.get();
    EXPECT_EQ(logs_.Count("info", "[websocketThreads] stopped"), stopped + 1);
  }

  bool WaitOnline() {
    return WaitUntil([] { return runtime::Flags().Get(runtime::kConversationOnlineFlag); });
  }

  std::vector<Duration> Delays() const {
    std::lock_guard lock(mutex_);
    return delays_;
  }

  std::size_t Upgrades() const { return cloud_.server().Upgrades().size(); }

  corvqxia::testing::TempMachineRoot machine_;
  corvqxia::testing::LogCapture logs_{machine_};
  testing::FakeCloud cloud_{machine_};
  Context abort_;
  websocket::conversation conversation_{abort_};
  Reporter reporter_{conversation_, std::make_shared<system::Manager>()};
  std::shared_ptr<FakeSync> sync_ = std::make_shared<FakeSync>();
  SupervisorOptions options_;
  std::future<void> worker_;
  std::atomic<int> cleanUps_ = 0;

  mutable std::mutex mutex_;
  std::vector<Duration> delays_;
};

TEST_F(WebsocketThreadsTest, FirstStartAfterInstallationReportsOnceOnOneConnection) {
  SetStatus("reboot_needed");
  cloud_.AnswerDeviceStatus("updated");
  Start();
  ASSERT_TRUE(cloud_.WaitForCount("systemInfo", 1, kPatience));
  cloud_.Push("deviceStatus", R"({"status":"updated"})");
  std::this_thread::sleep_for(kQuietPeriod);

  const std::vector<std::string> expected = {"systemStatus", "systemInfo"};
  EXPECT_EQ(cloud_.Channels(), expected);
  EXPECT_EQ(Upgrades(), 1u);
  EXPECT_EQ(runtime::GetDeviceStatus(), "reboot_needed");
  EXPECT_FALSE(runtime::Flags().Get(runtime::kConversationOnlineFlag));
  EXPECT_TRUE(sync_->Calls().empty());
  Stop();
  EXPECT_TRUE(WaitUntil([&] { return cloud_.server().OpenSessions().empty(); }));
}

TEST_F(WebsocketThreadsTest, InitialExchangeToApprovedInstallsTheRoutesThenGoesOnline) {
  SetStatus("init");
  cloud_.AnswerDeviceStatus("updated");
  Start();
  ASSERT_TRUE(WaitOnline());
  EXPECT_TRUE(runtime::Flags().Get(runtime::kMasterKeyReadyFlag));
  EXPECT_TRUE(runtime::Flags().Get(runtime::kDeviceStatusReadyFlag));
  EXPECT_TRUE(runtime::Flags().Get(runtime::kVerifierReadyFlag));
  EXPECT_EQ(logs_.Count("info", "Verifier db ready"), 1u);
  EXPECT_EQ(runtime::GetDeviceStatus(), "approved");
  // One synchronisation, after the routes and before the conversation went online.
  const std::vector<FakeSync::Call> expected = {{false, false}};
  EXPECT_EQ(sync_->Calls(), expected);
  EXPECT_EQ(cloud_.Count("deviceMetaKey"), 1u);
  EXPECT_EQ(cloud_.Count("deviceStatus"), 1u);

  cloud_.Push("tenantPublicKey", R"({"key":"tenant-key"})");
  EXPECT_TRUE(WaitUntil([] { return handler::TenantPublicKeyText() == "tenant-key"; }));
  EXPECT_EQ(Delays(), std::vector<Duration>{0s});
  Stop();
  EXPECT_FALSE(runtime::Flags().Get(runtime::kConversationOnlineFlag));
}

TEST_F(WebsocketThreadsTest, OtherStatusesRouteOnlyTheirChannels) {
  SetStatus("init");
  cloud_.AnswerDeviceStatus("staged");
  Start();
  ASSERT_TRUE(WaitOnline());
  EXPECT_EQ(runtime::GetDeviceStatus(), "staged");
  EXPECT_TRUE(sync_->Calls().empty());
  cloud_.Push("tenantPublicKey", R"({"key":"tenant-key"})");
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(handler::TenantPublicKeyText(), "");
  Stop();
}

TEST_F(WebsocketThreadsTest, ConsoleRemovedDuringTheExchangeEndsTheLoop) {
  SetStatus("init");
  cloud_.AnswerDeviceStatus("console-removed");
  Start();
  ASSERT_TRUE(
      WaitUntil([&] { return logs_.Logged("info", "deviceStatus go into removed, break"); }));
  EXPECT_EQ(runtime::GetDeviceStatus(), "removed");
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(Upgrades(), 1u);
  EXPECT_FALSE(runtime::Flags().Get(runtime::kConversationOnlineFlag));
  Stop();
}

TEST_F(WebsocketThreadsTest, RefusalRemovesTheDeviceOnceAndForGood) {
  SetStatus("approved");
  cloud_.server().SetUpgradePolicy([](const fixtures::UpgradeRequest&) { return 403; });
  Start();
  ASSERT_TRUE(WaitUntil([&] { return cleanUps_ > 0; }));
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(runtime::GetDeviceStatus(), "removed");
  EXPECT_EQ(machine_.ReadDataFile("device_status"), "removed");
  EXPECT_TRUE(logs_.Logged("warning", "create connection failed: server rejected"));
  EXPECT_EQ(cleanUps_.load(), 1);
  EXPECT_EQ(logs_.Log().find("level=error msg=\"DoQuit: getAdmins failed"), std::string::npos);
  EXPECT_NE(logs_.Log().find("msg=\"DoQuit: There"), std::string::npos);
  EXPECT_EQ(Upgrades(), 1u);
  Stop();

  // A restarted worker sees the final status and makes no attempt.
  abort_ = Context();
  Start();
  ASSERT_TRUE(
      WaitUntil([&] { return logs_.Logged("info", "deviceStatus go into removed, break"); }));
  Stop();
  EXPECT_EQ(Upgrades(), 1u);
  EXPECT_EQ(cleanUps_.load(), 1);
}

TEST_F(WebsocketThreadsTest, RemovalErrorClosesTheConnectionAndEndsTheLoop) {
  SetStatus("init");
  cloud_.AnswerDeviceStatus("updated");
  Start();
  ASSERT_TRUE(WaitOnline());
  cloud_.Push("error", R"({"code":3,"message":"removed","timestamp":0})");
  ASSERT_TRUE(
      WaitUntil([&] { return logs_.Logged("info", "deviceStatus go into removed, break"); }));
  EXPECT_EQ(runtime::GetDeviceStatus(), "removed");
  EXPECT_FALSE(runtime::Flags().Get(runtime::kConversationOnlineFlag));
  EXPECT_TRUE(WaitUntil([&] { return cloud_.server().OpenSessions().empty(); }));
  EXPECT_EQ(Upgrades(), 1u);
  Stop();
}

TEST_F(WebsocketThreadsTest, UnansweredStatusClosesTheConnectionAndRetriesAfterOneSecond) {
  SetStatus("init");
  options_.initInfoTimeout = 300ms;
  Start();
  ASSERT_TRUE(WaitUntil([&] { return Upgrades() >= 2; }));
  EXPECT_TRUE(logs_.Logged("warning", "getInitInfo failed: device status is not ready in time"));
  const std::vector<Duration> delays = Delays();
  ASSERT_GE(delays.size(), 2u);
  EXPECT_EQ(delays[0], 0s);
  EXPECT_EQ(delays[1], 1s);
  // The first connection was closed.
  const std::uint64_t first = cloud_.server().Upgrades().front().session;
  EXPECT_TRUE(WaitUntil([&] {
    const std::vector<std::uint64_t> open = cloud_.server().OpenSessions();
    return std::find(open.begin(), open.end(), first) == open.end();
  }));
  EXPECT_FALSE(runtime::Flags().Get(runtime::kConversationOnlineFlag));
  Stop();
}

TEST_F(WebsocketThreadsTest, FailedAttemptsBackOffZeroOneThreeSevenThenTen) {
  SetStatus("init");
  cloud_.server().SetUpgradePolicy([](const fixtures::UpgradeRequest&) { return 503; });
  Start();
  ASSERT_TRUE(WaitUntil([&] { return Delays().size() >= 6; }));
  Stop();
  const std::vector<Duration> delays = Delays();
  const std::vector<Duration> first(delays.begin(), delays.begin() + 6);
  const std::vector<Duration> expected = {0s, 1s, 3s, 7s, 10s, 10s};
  EXPECT_EQ(first, expected);
  EXPECT_TRUE(logs_.Logged("info", "sleep 0s"));
  EXPECT_EQ(runtime::GetDeviceStatus(), "init");
}

TEST_F(WebsocketThreadsTest, NoAttemptWhileTheConnectionIsSwitchedOff) {
  SetStatus("init");
  cloud_.AnswerDeviceStatus("updated");
  runtime::Flags().Set({runtime::kDisconnectSwitchFlag});
  Start();
  ASSERT_TRUE(
      WaitUntil([&] { return logs_.Count("info", "DisconnectedMock set, don't connect") >= 3; }));
  EXPECT_EQ(cloud_.server().TcpConnections(), 0u);
  for (Duration delay : Delays()) EXPECT_EQ(delay, 1s);

  runtime::Flags().Unset({runtime::kDisconnectSwitchFlag});
  EXPECT_TRUE(WaitOnline());
  Stop();
}

TEST_F(WebsocketThreadsTest, CloudRestartReconnectsAtOnceAndRepeatsTheExchange) {
  SetStatus("init");
  cloud_.AnswerDeviceStatus("updated");
  Start();
  ASSERT_TRUE(WaitOnline());
  cloud_.server().DropConnections();
  ASSERT_TRUE(WaitUntil([&] { return cloud_.Count("deviceStatus") >= 2; }));
  ASSERT_TRUE(WaitOnline());
  EXPECT_EQ(Upgrades(), 2u);
  // The master key is held already; the status is asked again.
  EXPECT_EQ(cloud_.Count("deviceMetaKey"), 1u);
  EXPECT_EQ(Delays(), (std::vector<Duration>{0s, 0s}));
  EXPECT_EQ(sync_->Calls().size(), 2u);
  Stop();
}

TEST_F(WebsocketThreadsTest, AbortWhileOnlineEndsEveryWorker) {
  SetStatus("init");
  cloud_.AnswerDeviceStatus("updated");
  Start();
  ASSERT_TRUE(WaitOnline());
  Stop();
  EXPECT_FALSE(runtime::Flags().Get(runtime::kConversationOnlineFlag));
  EXPECT_TRUE(logs_.Logged("info", "Conversation stop"));
  EXPECT_TRUE(WaitUntil([&] { return cloud_.server().OpenSessions().empty(); }));
}

}  // namespace
}  // namespace corvqxia::service
