// The self-update end to end: corvqxia-cloud pushes the package of the next agent build, the agent
// downloads it and starts the stand-in msiexec, which replaces the agent and starts the new build;
// the new build reports its version and records the upgrade in the activity log.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <regex>
#include <string>

#include "tests/e2e/deployment.h"

namespace corvqxia::e2e {
namespace {

namespace json = boost::json;

const std::string kPackage = std::filesystem::path(CORVQXIA_UPGRADE_PACKAGE).filename();
const std::string kPackagesDir = std::filesystem::path(CORVQXIA_UPGRADE_PACKAGE).parent_path();
constexpr char kNextVersion[] = "1.0.0-00402";

// An approved device whose agent runs from its own copy, with the cloud serving the packages.
class UpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    deployment_.InstallAgentCopy();
    ASSERT_TRUE(deployment_.StartApproved()) << deployment_.AgentLog();
  }

  HttpAnswer PushUpgrade(json::object request) {
    request["package"] = kPackage;
    return deployment_.Admin("POST", "/devices/" + deployment_.device_uuid() + "/upgrade",
                             json::serialize(request));
  }

  // Whether the agent reported `version` in its system information.
  bool ReportedVersion(const std::string& version) {
    for (const json::value& info : deployment_.SentData("systemInfo")) {
      const json::value* reported = info.as_object().if_contains("agentVersion");
      if (reported != nullptr && *reported == version.c_str()) return true;
    }
    return false;
  }

  Deployment deployment_{"init", true, {"--packages", kPackagesDir}};
};

TEST_F(UpgradeTest, PushedBuildReplacesTheAgentAndIsRecorded) {
  const int old_pid = deployment_.AgentPid();
  const HttpAnswer pushed = PushUpgrade({});
  ASSERT_EQ(pushed.status, 200) << pushed.body;
  EXPECT_EQ(pushed.Json().at("build_number"), "00402");
  EXPECT_TRUE(std::regex_match(std::string(pushed.Json().at("checksum").as_string()),
                               std::regex("[0-9a-f]{32}")));

  ASSERT_TRUE(WaitUntil([&] { return !deployment_.InstallerRecord().empty(); }, kSettleLimit))
      << deployment_.AgentLog();
  const std::string record = deployment_.InstallerRecord().front();
  EXPECT_NE(record.find("result=installed"), std::string::npos) << record;
  EXPECT_NE(record.find("/i " + deployment_.machine_root()), std::string::npos) << record;
  std::smatch pid;
  ASSERT_TRUE(std::regex_search(record, pid, std::regex("agent_pid=([0-9]+)"))) << record;
  deployment_.AdoptAgent(std::stoi(pid[1]));
  EXPECT_NE(deployment_.AgentPid(), old_pid);

  EXPECT_TRUE(WaitUntil([&] { return ReportedVersion(kNextVersion); }, kSettleLimit))
      << deployment_.AgentLog();
  const std::vector<std::string> upgraded = deployment_.UploadedAbout(
      "Agent on " + deployment_.HostName() + " has been upgraded to " + kNextVersion, 1);
  EXPECT_EQ(upgraded.size(), 1u);
  EXPECT_EQ(deployment_.StopAgent(), 0);
}

// Pushes that start nothing: the agent keeps running and the installer is never called.
struct IgnoredPush {
  const char* name;
  const char* overrides;  // fields of the push instead of the cloud's
  const char* log_line;   // what the agent logs instead
};

class IgnoredUpgradeTest : public UpgradeTest, public ::testing::WithParamInterface<IgnoredPush> {};

TEST_P(IgnoredUpgradeTest, StartsNothing) {
  const int pid = deployment_.AgentPid();
  const HttpAnswer pushed = PushUpgrade(json::parse(GetParam().overrides).as_object());
  ASSERT_EQ(pushed.status, 200) << pushed.body;
  EXPECT_TRUE(
      WaitUntil([&] { return deployment_.AgentLogCount(GetParam().log_line) > 0; }, kSettleLimit))
      << deployment_.AgentLog();
  EXPECT_TRUE(deployment_.InstallerRecord().empty());
  EXPECT_TRUE(deployment_.AgentRunning());
  EXPECT_EQ(deployment_.AgentPid(), pid);
  EXPECT_FALSE(ReportedVersion(kNextVersion));
}

INSTANTIATE_TEST_SUITE_P(
    Pushes, IgnoredUpgradeTest,
    ::testing::Values(IgnoredPush{"RunningBuild", R"({"build_number":"00401"})",
                                  "deviceUpgrade version is the same as current version 401"},
                      IgnoredPush{"ChecksumMismatch",
                                  R"({"checksum":"00000000000000000000000000000000"})",
                                  "file checksum not match"}),
    [](const ::testing::TestParamInfo<IgnoredPush>& info) { return info.param.name; });

}  // namespace
}  // namespace corvqxia::e2e
