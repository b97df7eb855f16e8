// The agent, the development cloud and the installation tool as real processes on loopback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/deployment.h"

namespace corvqxia::e2e {
namespace {

namespace json = boost::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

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
  ASSERT_TRUE(deployment.StartApproved()) << deployment.AgentLog();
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

// The files and folders from `root` down that group or others may use, each with its mode.
std::vector<std::string> openToOthers(const std::string& root) {
  std::vector<std::string> open;
  const auto check = [&](const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return;
    if ((info.st_mode & 077) != 0) {
      std::ostringstream line;
      line << path.string() << " " << std::oct << (info.st_mode & 07777);
      open.push_back(line.str());
    }
  };
  check(root);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    check(entry.path());
  }
  return open;
}

TEST(AgentTest, NothingOfTheAgentOrOfTheMachineIsOpenToOthers) {
  // The installation and the agent make what they write private themselves, whatever file-creation
  // mask they inherit.
  ::umask(022);
  Deployment deployment("init");
  startApproved(deployment);
  ASSERT_EQ(deployment.StopAgent(), 0);
  const std::string root = deployment.machine_root();
  const std::string data = root + "/ProgramData/Corvanta/QXIdentityAgent";
  for (const std::string& made :
       {data + "/data/verifier.db", data + "/activity.db", data + "/random.db", data + "/k2",
        data + "/log/service.log", data + "/log/stderr.txt",
        root + "/Windows/System32/config/accounts.json"}) {
    EXPECT_TRUE(std::filesystem::exists(made)) << made;
  }
  EXPECT_THAT(openToOthers(root), IsEmpty());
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

// A loopback listener that takes connections and never answers them, as a stalled download server
// (an HTTPS one, whose TLS handshake never ends).
class SilentServer {
 public:
  SilentServer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] {
      boost::system::error_code error;
      acceptor_.accept(held_, error);
      if (!error) accepted_ = true;
    });
  }
  ~SilentServer() {
    // Wakes the accept if nobody came.
    boost::asio::ip::tcp::socket wake(io_);
    boost::system::error_code ignored;
    wake.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }

  std::string Url() const {
    return "https://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/agent.msi";
  }
  bool Accepted() const { return accepted_; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ip::tcp::socket held_{io_};
  std::atomic<bool> accepted_{false};
  std::thread thread_;
};

// The upgrade downloads off the conversation: while its download hangs, the device still follows
// the cloud (here a restriction, which takes a reconnection and a status request), and a stop ends
// the download within the service's stop bound.
TEST(AgentTest, StalledUpgradeDownloadHoldsUpNeitherTheConversationNorTheStop) {
  Deployment deployment("init");
  startApproved(deployment);
  SilentServer server;
  const json::object upgrade{
      {"major", "1"},        {"minor", "0"},
      {"hotfix", "0"},       {"build_number", "00999"},
      {"url", server.Url()}, {"checksum", "00000000000000000000000000000000"}};
  ASSERT_EQ(
      deployment
          .Admin("POST", "/devices/" + deployment.device_uuid() + "/push",
                 json::serialize(json::object{{"channel", "deviceUpgrade"}, {"data", upgrade}}))
          .status,
      200);
  ASSERT_TRUE(WaitUntil([&] { return server.Accepted(); }, kSettleLimit)) << deployment.AgentLog();

  deployment.SetCloudStatus("restricted");
  // Well within the download's stall time-out.
  EXPECT_TRUE(WaitUntil([&] { return deployment.DeviceStatus() == "restricted"; }, kSettleLimit))
      << deployment.AgentLog();
  EXPECT_EQ(deployment.StopAgent(std::chrono::seconds(5)), 0);
  // The stop waited for the cancelled download.
  const std::string log = deployment.AgentLog();
  const std::size_t ended = log.find("getFile failed");
  ASSERT_NE(ended, std::string::npos) << log;
  EXPECT_LT(ended, log.find("====== Stop service")) << log;
  EXPECT_EQ(deployment.AgentLogCount("RunInstaller"), 0);
}

TEST(AgentTest, SigtermWhileConnectedStopsWithinTheServiceStopBound) {
  Deployment deployment("init");
  startApproved(deployment);

  EXPECT_EQ(deployment.StopAgent(std::chrono::seconds(5)), 0);
  EXPECT_EQ(deployment.AgentLogCount("[websocketThreads] stopped"), 1);
}

}  // namespace
}  // namespace corvqxia::e2e
