// Faults the agent must survive, with the agent, the development cloud and the emulated machine as
// real processes: connections the cloud drops in the middle of an exchange, the agent killed while
// it writes its databases, a full disk, damaged databases and settings files, and lock files left
// behind by a dead process. Each ends with the agent running and nothing lost that it keeps.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/deployment.h"

namespace corvqxia::e2e {
namespace {

namespace json = boost::json;

constexpr char kPassword[] = "correct horse battery";
// Logged once per connection made.
constexpr char kConnectedSuccess[] = "' success";

class FaultTest : public ::testing::Test {
 protected:
  std::string dataPath(const std::string& name) const {
    return deployment_.data_folder() + "/" + name;
  }

  // Arms the cloud's `fault` for the device's next message on `channel`: "disconnectOn" drops the
  // connection at it, "stopReadingOn" reads nothing more after it.
  void arm(const std::string& fault, const std::string& channel) {
    const HttpAnswer answer =
        deployment_.Admin("POST", "/devices/" + deployment_.device_uuid() + "/" + fault,
                          json::serialize(json::object{{"channel", channel}}));
    ASSERT_EQ(answer.status, 200) << answer.body;
  }

  // The full name of the local account `name`; empty when there is none.
  std::string fullName(const std::string& name) {
    const json::value accounts = json::parse(deployment_.Machine({"account", "list"}));
    for (const json::value& account : accounts.as_array()) {
      if (account.at("name") == name.c_str()) {
        return json::value_to<std::string>(account.at("full_name"));
      }
    }
    return "";
  }

  ::testing::AssertionResult fullNameBecomes(const std::string& name, const std::string& wanted) {
    std::string seen;
    if (WaitUntil([&] { return (seen = fullName(name)) == wanted; }, kSettleLimit)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << name << " is named '" << seen << "'\n"
                                         << deployment_.AgentLog();
  }

  int connections() const { return deployment_.AgentLogCount(kConnectedSuccess); }

  // Waits until the agent made more than `count` connections and the cloud sees it connected.
  ::testing::AssertionResult reconnectedAfter(int count) {
    if (WaitUntil([&] { return connections() > count && deployment_.Connected(); }, kSettleLimit)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no new connection\n" << deployment_.AgentLog();
  }

  Deployment deployment_{"init", true, {"--password-iterations", "1000"}};
};

// --- Connections dropped by the cloud in the middle of an exchange ---

// The status request of the initial exchange loses its connection: the exchange fails, and the
// next connection (after the back-off) completes it.
TEST_F(FaultTest, ConnectionLostAwaitingTheStatusAnswerIsMadeAgainAndEndsApproved) {
  arm("disconnectOn", "deviceStatus");
  ASSERT_TRUE(deployment_.StartApproved()) << deployment_.AgentLog();
  EXPECT_EQ(deployment_.AgentLogCount("getInitInfo failed"), 1);
  EXPECT_EQ(connections(), 2);
  EXPECT_TRUE(deployment_.AgentRunning());
}

// The "user" request of a user change loses its connection before the answer: the full
// synchronisation of the next connection applies the change.
TEST_F(FaultTest, UserSynchronisationLostBeforeTheAnswerCompletesOnTheNextConnection) {
  deployment_.AddUser({{"id", "u-ivy"}, {"username", "ivy"}, {"displayName", "Ivy Iris"}});
  deployment_.Machine({"account", "add", "ivy"});
  ASSERT_TRUE(deployment_.StartApproved()) << deployment_.AgentLog();
  ASSERT_TRUE(fullNameBecomes("ivy", "Ivy Iris"));
  const int before = connections();

  ASSERT_EQ(deployment_.Admin("PATCH", "/users/u-ivy", R"({"displayName":"Ivy Ives"})").status,
            200);
  arm("disconnectOn", "user");
  deployment_.PushTenantEvent("userChangedEvent", {{"id", "u-ivy"}});
  ASSERT_TRUE(reconnectedAfter(before));
  EXPECT_TRUE(fullNameBecomes("ivy", "Ivy Ives"));
  EXPECT_TRUE(deployment_.AgentRunning());
}

// The connection is lost right after the cloud took a job's result: every result of the jobs that
// were run reaches the cloud once.
TEST_F(FaultTest, ConnectionLostAtAResultUploadLosesNoResult) {
  deployment_.AddUser({{"id", "u-alice"}, {"username", "alice"}, {"password", kPassword}});
  const std::vector<std::string> commands{"c-one", "c-two", "c-three"};
  for (const std::string& id : commands) {
    deployment_.AddCommand({{"id", id},
                            {"type", "batch"},
                            {"script", "echo " + id},
                            {"timeout", 30},
                            {"runOn", "eventTrigger"},
                            {"trigger", "signin"}});
  }
  ASSERT_TRUE(deployment_.StartApproved()) << deployment_.AgentLog();
  // The device stored the three commands.
  ASSERT_TRUE(
      WaitUntil([&] { return deployment_.SentData("commandDownload").size() >= commands.size(); },
                kSettleLimit))
      << deployment_.AgentLog();
  const int before = connections();

  arm("disconnectOn", "commandFinish");
  const Deployment::ToolRun signin =
      deployment_.Signin({"--password-stdin", "auth", "alice"}, std::string(kPassword) + "\n");
  ASSERT_EQ(signin.exit_code, 0) << signin.err;
  ASSERT_TRUE(reconnectedAfter(before));
  for (const std::string& id : commands) {
    EXPECT_TRUE(WaitUntil([&] { return !deployment_.CommandResults(id).empty(); }, kSettleLimit))
        << id << "\n"
        << deployment_.AgentLog();
    const json::array found = deployment_.CommandResults(id);
    ASSERT_EQ(found.size(), 1u) << id;
    EXPECT_EQ(found.front().at("log"), (id + "\n").c_str()) << id;
  }
  EXPECT_TRUE(deployment_.AgentRunning());
}

// The most a connection takes in while its reader reads nothing: the writer's largest send buffer
// and the reader's receive buffer, which grows only as it is read (the system's TCP settings).
std::size_t unreadConnectionCapacity() {
  std::istringstream send(ReadFile("/proc/sys/net/ipv4/tcp_wmem"));
  std::istringstream receive(ReadFile("/proc/sys/net/ipv4/tcp_rmem"));
  std::size_t send_min = 0, send_default = 0, send_max = 0, receive_min = 0, receive_default = 0;
  send >> send_min >> send_default >> send_max;
  receive >> receive_min >> receive_default;
  return send_max + receive_default;
}

// The connection is lost while a job's result is on its way: the cloud has stopped reading, so a
// result larger than what the connection takes in unread is still being written when the cloud
// drops the connection, and the cloud never gets it. The agent keeps it and sends it, whole, over
// the next connection; the result the cloud read before is not lost either.
TEST_F(FaultTest, ConnectionLostWhileAResultIsWrittenKeepsItForTheNextConnection) {
  // Twice what the connection takes in unread: the write cannot be complete.
  const std::size_t output_size = 2 * unreadConnectionCapacity();
  ASSERT_GT(output_size, 0u);
  deployment_.AddCommand(
      {{"id", "c-read"}, {"type", "batch"}, {"script", "echo read"}, {"timeout", 30}});
  deployment_.AddCommand(
      {{"id", "c-big"},
       {"type", "batch"},
       {"script", "head -c " + std::to_string(output_size) + " /dev/zero | tr '\\000' x"},
       {"timeout", 60},
       {"logSizeLimit", output_size}});
  ASSERT_TRUE(deployment_.StartApproved()) << deployment_.AgentLog();
  ASSERT_TRUE(
      WaitUntil([&] { return deployment_.SentData("commandDownload").size() >= 2; }, kSettleLimit))
      << deployment_.AgentLog();
  const int before = connections();

  // The cloud reads the first result, then nothing more on this connection.
  arm("stopReadingOn", "commandFinish");
  ASSERT_EQ(deployment_.Admin("POST", "/commands/c-read/start").status, 200);
  ASSERT_TRUE(
      WaitUntil([&] { return !deployment_.CommandResults("c-read").empty(); }, kSettleLimit))
      << deployment_.AgentLog();
  const int writes = deployment_.AgentLogCount(">>> [commandFinish]");
  ASSERT_EQ(deployment_.Admin("POST", "/commands/c-big/start").status, 200);
  // The agent logs each message as it starts writing it.
  ASSERT_TRUE(WaitUntil([&] { return deployment_.AgentLogCount(">>> [commandFinish]") > writes; },
                        kSettleLimit))
      << deployment_.AgentLog();
  const HttpAnswer dropped =
      deployment_.Admin("POST", "/devices/" + deployment_.device_uuid() + "/disconnect");
  ASSERT_EQ(dropped.status, 200) << dropped.body;

  ASSERT_TRUE(reconnectedAfter(before));
  EXPECT_TRUE(WaitUntil([&] { return !deployment_.CommandResults("c-big").empty(); }, kSettleLimit))
      << deployment_.AgentLog();
  const json::array found = deployment_.CommandResults("c-big");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.front().at("log").as_string().size(), output_size);
  EXPECT_EQ(deployment_.CommandResults("c-read").size(), 1u);
  // The agent learnt that the write failed.
  EXPECT_GE(deployment_.AgentLogCount("upload command result failed: websocket write"), 1)
      << deployment_.AgentLog();
  EXPECT_TRUE(deployment_.AgentRunning());
}

// --- The agent killed while it writes ---

// Killed at several moments of full user synchronisations (a purge, then an answer of many users
// applied to the account store and the databases under the cross-process locks): every restart
// opens the databases as they were committed (no rebuild), completes a synchronisation (no lock
// left held) and still signs a user in from the local stores.
TEST_F(FaultTest, AgentKilledWhileApplyingUsersRestartsWithItsCommittedDataAndDatabasesOpen) {
  constexpr int kUsers = 60;
  for (int index = 0; index < kUsers; ++index) {
    const std::string name = "user-" + std::to_string(index);
    deployment_.AddUser({{"id", "u-" + std::to_string(index)},
                         {"username", name},
                         {"displayName", "User " + std::to_string(index)},
                         {"password", kPassword}});
    deployment_.Machine({"account", "add", name});
  }
  const std::string last = "user-" + std::to_string(kUsers - 1);
  ASSERT_TRUE(deployment_.StartApproved()) << deployment_.AgentLog();
  ASSERT_TRUE(fullNameBecomes(last, "User " + std::to_string(kUsers - 1)));

  for (const int delay_ms : {0, 15, 40, 80, 150}) {
    SCOPED_TRACE(delay_ms);
    const std::size_t requests = deployment_.SentData("user").size();
    deployment_.PushTenantEvent("groupChangedEvent");
    ASSERT_TRUE(
        WaitUntil([&] { return deployment_.SentData("user").size() > requests; }, kSettleLimit));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    deployment_.KillAgent();

    const int applied = deployment_.AgentLogCount("Applied the answer by");
    deployment_.StartAgent();
    // The full synchronisation of the new connection completes.
    ASSERT_TRUE(WaitUntil(
        [&] { return deployment_.AgentLogCount("Applied the answer by") > applied; }, kSettleLimit))
        << deployment_.AgentLog();
  }
  EXPECT_EQ(deployment_.AgentLogCount("initializeVerifierDb failed"), 0);
  EXPECT_EQ(deployment_.AgentLogCount("Unable to init"), 0);
  EXPECT_EQ(deployment_.AgentLogCount("initialize command db failed"), 0);

  deployment_.StopCloud();
  const Deployment::ToolRun signin =
      deployment_.Signin({"--password-stdin", "auth", last}, std::string(kPassword) + "\n");
  EXPECT_EQ(signin.exit_code, 0) << signin.err << deployment_.AgentLog();
  EXPECT_EQ(deployment_.StopAgent(), 0);
}

// --- Lock files left behind ---

// A process that takes the cross-process lock on `path` as the agent does (an exclusive lock on
// byte 0) and is then killed, leaving the lock file in place. False when it could not lock.
bool lockAndDie(const std::string& path) {
  int ready[2];
  if (::pipe(ready) != 0) return false;
  const pid_t child = ::fork();
  if (child == 0) {
    const int file = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    const char locked = file >= 0 && ::fcntl(file, F_OFD_SETLK, &lock) == 0 ? '1' : '0';
    [[maybe_unused]] const ssize_t written = ::write(ready[1], &locked, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char locked = '0';
  const bool told = ::read(ready[0], &locked, 1) == 1;
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return told && locked == '1';
}

// The agent's two cross-process locks, held by a process that died: the synchronisation that
// takes both runs at once, and the lock files go as it gives them up.
TEST_F(FaultTest, LockFilesOfADeadProcessAreTakenOver) {
  deployment_.AddUser({{"id", "u-jay"}, {"username", "jay"}, {"displayName", "Jay Jones"}});
  deployment_.Machine({"account", "add", "jay"});
  const std::vector<std::string> lock_files{dataPath("QXIdentityAgentUserSync"),
                                            dataPath("QXIdentityAgentDBSync")};
  for (const std::string& path : lock_files) {
    ASSERT_TRUE(lockAndDie(path)) << path;
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
  }

  ASSERT_TRUE(deployment_.StartApproved()) << deployment_.AgentLog();
  EXPECT_TRUE(fullNameBecomes("jay", "Jay Jones"));
  EXPECT_EQ(deployment_.AgentLogCount("file lock is locked"), 0);
  // The accounts change inside the critical section: its files go just after.
  for (const std::string& path : lock_files) {
    EXPECT_TRUE(WaitUntil([&] { return !std::filesystem::exists(path); }, kSettleLimit)) << path;
  }
  EXPECT_TRUE(deployment_.AgentRunning());
}

// --- A full disk ---

// Ignores SIGXFSZ in this process, and so in the processes it starts, while the object lives.
class IgnoredFileSizeSignal {
 public:
  IgnoredFileSizeSignal() : old_(::signal(SIGXFSZ, SIG_IGN)) {}
  ~IgnoredFileSizeSignal() { ::signal(SIGXFSZ, old_); }
  IgnoredFileSizeSignal(const IgnoredFileSizeSignal&) = delete;
  IgnoredFileSizeSignal& operator=(const IgnoredFileSizeSignal&) = delete;

 private:
  sighandler_t old_;
};

// While no file of the agent can grow, a user change arrives (the account store, the databases
// and the log all fail to write) and a job runs (its result cannot be stored): the agent runs on,
// and once there is space again it logs, applies the change at the next synchronisation and
// reports the jobs run from then on.
TEST_F(FaultTest, FullDiskWhileLoggingAndWritingDatabasesIsSurvivedAndLeftBehind) {
  const IgnoredFileSizeSignal ignored;
  deployment_.AddUser({{"id", "u-kim"}, {"username", "kim"}, {"displayName", "Kim Kale"}});
  deployment_.Machine({"account", "add", "kim"});
  deployment_.AddCommand(
      {{"id", "c-full"}, {"type", "batch"}, {"script", "echo full"}, {"timeout", 30}});
  ASSERT_TRUE(deployment_.StartApproved()) << deployment_.AgentLog();
  ASSERT_TRUE(fullNameBecomes("kim", "Kim Kale"));
  ASSERT_TRUE(
      WaitUntil([&] { return !deployment_.SentData("commandDownload").empty(); }, kSettleLimit));

  deployment_.LimitAgentFileSize(0);
  const std::string log_before = deployment_.AgentLog();
  const std::size_t requests = deployment_.SentData("user").size();
  const std::size_t starts = deployment_.SentData("commandStart").size();
  ASSERT_EQ(deployment_.Admin("PATCH", "/users/u-kim", R"({"displayName":"Kim Kent"})").status,
            200);
  deployment_.PushTenantEvent("userChangedEvent", {{"id", "u-kim"}});
  ASSERT_EQ(deployment_.Admin("POST", "/commands/c-full/start").status, 200);
  // The device asked for the user and queued the job: both were handled with the disk full.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return deployment_.SentData("user").size() > requests &&
               deployment_.SentData("commandStart").size() > starts;
      },
      kSettleLimit));
  // A moment for the cloud's answer to be applied, which leaves no trace while the disk is full;
  // the account store's atomic replacement fails whole.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(fullName("kim"), "Kim Kale");
  EXPECT_EQ(deployment_.AgentLog(), log_before);
  ASSERT_TRUE(deployment_.AgentRunning());

  deployment_.LimitAgentFileSize(RLIM_INFINITY);
  const int before = connections();
  // A new connection: logged, and its full synchronisation applies the change.
  ASSERT_EQ(deployment_
                .Admin("POST", "/devices/" + deployment_.device_uuid() + "/push",
                       R"({"channel":"notifyDevice","data":{"action":"approve"}})")
                .status,
            200);
  ASSERT_TRUE(reconnectedAfter(before));
  EXPECT_TRUE(fullNameBecomes("kim", "Kim Kent"));
  const std::size_t results_before = deployment_.CommandResults("c-full").size();
  ASSERT_EQ(deployment_.Admin("POST", "/commands/c-full/start").status, 200);
  EXPECT_TRUE(WaitUntil(
      [&] { return deployment_.CommandResults("c-full").size() > results_before; }, kSettleLimit))
      << deployment_.AgentLog();
  EXPECT_EQ(deployment_.StopAgent(), 0);
}

// --- Damaged databases and settings files ---

// How the agent starts on a damaged file.
enum class Outcome {
  kOnline,        // it repairs, rebuilds or passes over the damage and ends online
  kStartupStops,  // the start-up stops with the reason logged; the process runs on, idle
  kOffline,       // it runs and retries, but never completes the initial exchange
  kRemoved,       // the cloud refuses the device, which leaves the tenant
};

struct DamagedFile {
  const char* file;    // under the data folder
  const char* logged;  // a line the agent logs about it
  Outcome outcome;
};

// Bytes that are no database, key, number or status.
constexpr char kGarbage[] = "\x01\xff garbage \x00\r\n not what was written \x7f";

TEST_F(FaultTest, EachDamagedDatabaseOrSettingsFileEndsAsTheStartUpPromisesWithoutACrash) {
  deployment_.AddUser({{"id", "u-alice"}, {"username", "alice"}, {"password", kPassword}});
  ASSERT_TRUE(deployment_.StartApproved()) << deployment_.AgentLog();
  ASSERT_EQ(deployment_.StopAgent(), 0);

  const DamagedFile cases[] = {
      {"data/verifier.db", "recover verifier db success", Outcome::kOnline},
      {"cmd.db", "initialize command db failed, retry=1", Outcome::kOnline},
      {"random.db", "Unable to init random db", Outcome::kStartupStops},
      {"activity.db", "Unable to init activity db", Outcome::kStartupStops},
      {"k2", "key2 Init failed", Outcome::kStartupStops},
      {"private.key", "GetPrivateKey failed", Outcome::kOffline},
      {"config_version", "updater.ConfigUpdater failed", Outcome::kStartupStops},
      {"randomdb_version", "updater.RandomDBUpdater failed", Outcome::kStartupStops},
      {"verifierdb_version", "recover verifier db success", Outcome::kOnline},
      {"device_signature", "checkDeviceSignature failed", Outcome::kStartupStops},
      {"device_status", "Service start with status", Outcome::kOnline},
      {"login_timeout", "Verifier db ready", Outcome::kOnline},
      {"report_status_period", "Verifier db ready", Outcome::kOnline},
      {"2way_sync_period", "Verifier db ready", Outcome::kOnline},
      {"agent_version", "Verifier db ready", Outcome::kOnline},
      {"domain", "create connection failed", Outcome::kOffline},
      // Any text but "agent" selects the protection by the system's file encryption, whose
      // service account this machine does not have: each initial exchange fails.
      {"file_protection", "initializeVerifierDb failed", Outcome::kOffline},
      // Another tenant's device to the cloud, which refuses it.
      {"tenant", "create connection failed: server rejected", Outcome::kRemoved},
  };
  for (const DamagedFile& damaged : cases) {
    SCOPED_TRACE(damaged.file);
    const std::string path = dataPath(damaged.file);
    // A setting the installation left out is damaged too: written, then removed again.
    const bool existed = std::filesystem::exists(path);
    const std::string kept = ReadFile(path);
    WriteFile(path, std::string(kGarbage, sizeof kGarbage - 1));
    const int logged = deployment_.AgentLogCount(damaged.logged);
    const int before = connections();
    const int conversations = deployment_.AgentLogCount("[websocketThreads] start");
    const int ready = deployment_.AgentLogCount("Verifier db ready");

    deployment_.StartAgent();
    EXPECT_TRUE(
        WaitUntil([&] { return deployment_.AgentLogCount(damaged.logged) > logged; }, kSettleLimit))
        << deployment_.AgentLog();
    switch (damaged.outcome) {
      case Outcome::kOnline:
        EXPECT_TRUE(reconnectedAfter(before));
        break;
      case Outcome::kStartupStops:
        EXPECT_EQ(deployment_.AgentLogCount("[websocketThreads] start"), conversations);
        break;
      case Outcome::kOffline:
        EXPECT_TRUE(WaitUntil(
            [&] { return deployment_.AgentLogCount(damaged.logged) > logged + 1; }, kSettleLimit));
        EXPECT_EQ(deployment_.AgentLogCount("Verifier db ready"), ready);
        break;
      case Outcome::kRemoved:
        EXPECT_TRUE(
            WaitUntil([&] { return deployment_.DeviceStatus() == "removed"; }, kSettleLimit));
        break;
    }
    EXPECT_TRUE(deployment_.AgentRunning());
    EXPECT_EQ(deployment_.StopAgent(), 0);
    if (existed) {
      WriteFile(path, kept);
    } else {
      std::filesystem::remove(path);
    }
  }
}

}  // namespace
}  // namespace corvqxia::e2e
