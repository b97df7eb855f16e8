// The agent, the development cloud and the installation tool as real processes on loopback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/deployment.h"

namespace corvqxia::e2e {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

constexpr char kConnected[] = "connect to server '127.0.0.1";
constexpr char kConnectedSuccess[] = "' success";

// Connection attempts and successful connections in the agent's log.
int attempts(const Deployment& deployment) {
  return deployment.AgentLogCount(kConnected) - deployment.AgentLogCount(kConnectedSuccess);
}
int connections(const Deployment& deployment) {
  return deployment.AgentLogCount(kConnectedSuccess);
}

// Starts the agent on a device the cloud approved and waits until it is online.
void startApproved(Deployment& deployment) {
  deployment.SetCloudStatus("updated");
  deployment.StartAgent();
  ASSERT_TRUE(
      WaitUntil([&] { return deployment.DeviceStatus() == "approved" && deployment.Connected(); },
                kSettleLimit))
      << deployment.AgentLog();
}

TEST(AgentTest, FirstStartAfterInstallationReportsOnlyStatusAndInformation) {
  Deployment deployment("newly_installed");
  deployment.StartAgent();
  ASSERT_TRUE(WaitUntil([&] { return deployment.ReceivedChannels().size() >= 2; }, kSettleLimit))
      << deployment.AgentLog();
  EXPECT_EQ(deployment.DeviceStatus(), "reboot_needed");
  ASSERT_EQ(deployment.StopAgent(), 0);

  EXPECT_THAT(deployment.ReceivedChannels(), ElementsAre("systemStatus", "systemInfo"));
  EXPECT_EQ(connections(deployment), 1);
  EXPECT_EQ(deployment.DeviceStatus(), "init");
}

TEST(AgentTest, RestartRunsTheInitialExchangeAndEndsApproved) {
  Deployment deployment("newly_installed");
  deployment.StartAgent();
  ASSERT_TRUE(WaitUntil([&] { return deployment.ReceivedChannels().size() >= 2; }, kSettleLimit));
  ASSERT_EQ(deployment.StopAgent(), 0);

  startApproved(deployment);
  const std::vector<std::string> channels = deployment.ReceivedChannels();
  EXPECT_THAT(channels, Contains("deviceMetaKey"));
  EXPECT_THAT(channels, Contains("deviceStatus"));
  EXPECT_EQ(deployment.AgentLogCount("master key ready"), 1);
  EXPECT_EQ(deployment.AgentLogCount("Verifier db ready"), 1);
  EXPECT_EQ(deployment.StopAgent(), 0);
}

TEST(AgentTest, RejectedDeviceEndsRemovedAndNeverConnectsAgain) {
  Deployment deployment("init");
  ASSERT_EQ(deployment.Admin("POST", "/devices/" + deployment.device_uuid() + "/reject").status,
            200);
  deployment.StartAgent();
  ASSERT_TRUE(WaitUntil([&] { return deployment.DeviceStatus() == "removed"; }, kSettleLimit))
      << deployment.AgentLog();
  ASSERT_EQ(deployment.StopAgent(), 0);
  EXPECT_EQ(attempts(deployment), 1);

  deployment.StartAgent();
  ASSERT_TRUE(WaitUntil([&] { return deployment.AgentLogCount("Device status: removed") == 1; },
                        kSettleLimit))
      << deployment.AgentLog();
  ASSERT_EQ(deployment.StopAgent(), 0);
  EXPECT_EQ(attempts(deployment), 1);
  EXPECT_EQ(deployment.DeviceStatus(), "removed");
}

TEST(AgentTest, ErrorCodeThreeRemovesTheDeviceAndEndsTheConnection) {
  Deployment deployment("init");
  startApproved(deployment);

  const HttpAnswer pushed =
      deployment.Admin("POST", "/devices/" + deployment.device_uuid() + "/push",
                       R"({"channel":"error","data":{"code":3}})");
  ASSERT_EQ(pushed.status, 200);
  ASSERT_TRUE(WaitUntil([&] { return deployment.DeviceStatus() == "removed"; }, kSettleLimit))
      << deployment.AgentLog();
  ASSERT_TRUE(WaitUntil([&] { return !deployment.Connected(); }, kSettleLimit));
  ASSERT_EQ(deployment.StopAgent(), 0);
  EXPECT_EQ(connections(deployment), 1);
}

TEST(AgentTest, SigtermWhileConnectedStopsWithinTheServiceStopBound) {
  Deployment deployment("init");
  startApproved(deployment);

  EXPECT_EQ(deployment.StopAgent(std::chrono::seconds(5)), 0);
  EXPECT_EQ(deployment.AgentLogCount("[websocketThreads] stopped"), 1);
}

}  // namespace
}  // namespace corvqxia::e2e
