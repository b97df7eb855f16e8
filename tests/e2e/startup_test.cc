// The agent's start-up as a process: what runs in each device status, a device whose hardware
// changed, and a command store that cannot be opened.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/deployment.h"

namespace corvqxia::e2e {
namespace {

namespace json = boost::json;

// Logged when the agent dials the cloud, and again, with " success" after it, once connected.
constexpr char kConnectionAttempt[] = "connect to server '127.0.0.1";

std::string dataPath(const Deployment& deployment, const std::string& name) {
  return deployment.machine_root() + "/ProgramData/Corvanta/QXIdentityAgent/" + name;
}

// Whether the agent answers a sign-in client on its pipe: with the status, or (once the device
// left the tenant, where the status action is not served) with its refusal.
bool pipeAnswers(Deployment& deployment) {
  const Deployment::ToolRun run = deployment.Signin({"--json", "status"});
  if (run.exit_code != 0 && run.exit_code != 1) return false;
  json::error_code error;
  const json::value answer = json::parse(run.out, error);
  return !error && answer.is_object();
}

// In a status that ends the device's life the pipe is served (and the command workers run), but
// the agent never calls the cloud and runs no periodic synchronisation.
TEST(StartupTest, FinalStatusServesThePipeAndNeverCallsTheCloud) {
  for (const std::string status :
       {"removed", "uninstalling", "device_uuid_duplicated", "device_signature_changed"}) {
    Deployment deployment(status);
    deployment.StartAgent();
    ASSERT_TRUE(WaitUntil([&] { return deployment.AgentLogCount("Device status: " + status) == 1; },
                          kSettleLimit))
        << status << "\n"
        << deployment.AgentLog();
    EXPECT_TRUE(pipeAnswers(deployment)) << status;
    EXPECT_EQ(deployment.AgentLogCount("[command running thread] start"), 1) << status;
    ASSERT_EQ(deployment.StopAgent(), 0) << status;

    EXPECT_EQ(deployment.AgentLogCount(kConnectionAttempt), 0) << status;
    EXPECT_EQ(deployment.AgentLogCount("[syncThread] start"), 0) << status;
    EXPECT_THAT(deployment.ReceivedChannels(), ::testing::IsEmpty()) << status;
    EXPECT_EQ(deployment.DeviceStatus(), status);
  }
}

// New hardware under an approved device: the device leaves the tenant at start (administrators
// given back their computer, user databases cleared) and, although it started approved, never
// connects again.
TEST(StartupTest, ChangedHardwareOnAnApprovedDeviceLeavesTheTenantAndStaysOffline) {
  Deployment deployment("init");
  ASSERT_TRUE(deployment.StartApproved()) << deployment.AgentLog();
  ASSERT_EQ(deployment.StopAgent(), 0);
  const std::string verifier_db = dataPath(deployment, "data/verifier.db");
  ASSERT_TRUE(std::filesystem::exists(verifier_db));
  // With no enabled administrator left, leaving the tenant enables the built-in one again.
  deployment.Machine({"account", "disable", "Administrator"});
  deployment.Machine({"set", "firmware-uuid", "0f5b3c2e-2a9d-4f7e-9a51-3c1d2e4f6a7b"});

  deployment.StartAgent();
  ASSERT_TRUE(WaitUntil(
      [&] {
        return deployment.AgentLogCount("deviceStatus go into device_signature_changed, break") ==
               1;
      },
      kSettleLimit))
      << deployment.AgentLog();
  EXPECT_EQ(deployment.DeviceStatus(), "device_signature_changed");
  EXPECT_EQ(deployment.AgentLogCount("Service start with status 'approved'"), 1);
  EXPECT_EQ(deployment.AgentLogCount("enableAdmins: re-enable Administrator"), 1);
  EXPECT_FALSE(std::filesystem::exists(verifier_db));
  ASSERT_EQ(deployment.StopAgent(), 0);
  // Only the first run dialled (and connected).
  EXPECT_EQ(deployment.AgentLogCount(kConnectionAttempt), 2);
  EXPECT_EQ(deployment.AgentLogCount("' success"), 1);
}

// A cmd.db that cannot be opened or removed: three attempts, then the agent runs without
// commands, yet connected and approved.
TEST(StartupTest, CommandStoreThatCannotBeOpenedLeavesTheAgentWithoutCommands) {
  Deployment deployment("init");
  const std::string command_db = dataPath(deployment, "cmd.db");
  std::filesystem::create_directories(command_db);
  std::ofstream(command_db + "/keep") << "a folder where the store should be";

  ASSERT_TRUE(deployment.StartApproved()) << deployment.AgentLog();
  for (const char* attempt : {"1", "2", "3"}) {
    EXPECT_EQ(
        deployment.AgentLogCount(std::string("initialize command db failed, retry=") + attempt), 1)
        << attempt;
  }
  EXPECT_EQ(deployment.AgentLogCount("remove command db failed"), 3);
  EXPECT_EQ(deployment.AgentLogCount("[command running thread] start"), 0);
  EXPECT_EQ(deployment.AgentLogCount("[command result upload thread] start"), 0);
  EXPECT_TRUE(pipeAnswers(deployment));
  ASSERT_EQ(deployment.StopAgent(), 0);
  EXPECT_TRUE(std::filesystem::is_directory(command_db));
}

}  // namespace
}  // namespace corvqxia::e2e
