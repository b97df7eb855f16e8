// The whole life of a device on the native machine: the agent manages the Linux computer it runs
// on (here the private copies of /etc, /home and /var/log that tests/native/isolated gives), with
// the development cloud on loopback. Directory users are mirrored onto the accounts an
// administrator made, a pushed rename and a pushed disable reach a user still at work, the removal
// gives the computer back to its administrators, and scripts run as POSIX shell scripts in a
// cgroup of their own.

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <csignal>
#include <string>
#include <vector>

#include "tests/e2e/deployment.h"
#include "tests/support/audit_login.h"
#include "tests/support/isolation.h"

namespace corvqxia::e2e {
namespace {

namespace json = boost::json;

// An account as an administrator of the computer makes it.
void AddLocalAccount(const std::string& name) {
  const std::string command = "/usr/sbin/useradd -m -- " + name;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// "full name; admin|user; enabled|disabled" of a local account, or "missing".
std::string Profile(const std::string& name) {
  const passwd* account = ::getpwnam(name.c_str());
  if (account == nullptr) return "missing";
  const std::string gecos = account->pw_gecos;
  const std::string full_name = gecos.substr(0, gecos.find(','));
  bool admin = false;
  if (const group* sudo = ::getgrnam("sudo")) {
    for (char** member = sudo->gr_mem; *member != nullptr; ++member) {
      admin = admin || name == *member;
    }
  }
  const spwd* shadow = ::getspnam(name.c_str());
  const bool expired = shadow != nullptr && shadow->sp_expire >= 0 &&
                       shadow->sp_expire <= static_cast<long>(::time(nullptr) / 86400);
  return full_name + "; " + (admin ? "admin" : "user") + "; " + (expired ? "disabled" : "enabled");
}

// A process of `uid` that runs until it is signalled.
pid_t StartProcessOf(uid_t uid) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setresuid(uid, uid, uid) != 0) ::_exit(1);
    for (;;) ::pause();
  }
  return pid;
}

// Whether the child `pid` has ended (it is reaped then).
bool Ended(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == pid; }

class NativeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::UnderIsolation()) << "run under tests/native/isolated";
    AddLocalAccount("alice");
    AddLocalAccount("bob");
    deployment_ = std::make_unique<Deployment>("init", true, std::vector<std::string>{}, "native");
    deployment_->AddUser({{"id", "u-alice"},
                          {"username", "Alice"},
                          {"displayName", "Alice Archer"},
                          {"privilege", "administrator"}});
    deployment_->AddUser({{"id", "u-bob"}, {"username", "bob"}, {"displayName", "Bob Baker"}});
    ASSERT_TRUE(deployment_->StartApproved()) << deployment_->AgentLog();
  }

  ::testing::AssertionResult profileBecomes(const std::string& name, const std::string& expected) {
    std::string seen;
    if (WaitUntil([&] { return (seen = Profile(name)) == expected; }, kSettleLimit)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << name << " is \"" << seen << "\"\n"
                                         << deployment_->AgentLog();
  }

  void changeUser(const std::string& id, const json::object& fields) {
    const HttpAnswer answer = deployment_->Admin("PATCH", "/users/" + id, json::serialize(fields));
    ASSERT_EQ(answer.status, 200) << answer.body;
    deployment_->PushTenantEvent("userChangedEvent", {{"id", id}});
  }

  // Starts `command` until a job of it reports (the agent refuses a start that comes before it
  // has the command): its first result.
  json::object resultOfStarting(const std::string& command) {
    json::array results;
    const bool reported = WaitUntil(
        [&] {
          deployment_->Admin("POST", "/commands/" + command + "/start");
          return WaitUntil(
              [&] { return !(results = deployment_->CommandResults(command)).empty(); },
              std::chrono::seconds(10));
        },
        kSettleLimit);
    if (!reported) {
      ADD_FAILURE() << "no result for " << command << "\n" << deployment_->AgentLog();
      return {};
    }
    return results.front().as_object();
  }

  std::unique_ptr<Deployment> deployment_;
};

TEST_F(NativeTest, UsersAreMirroredRenamedAndDisabledAtWorkAndTheRemovalGivesTheComputerBack) {
  ASSERT_TRUE(profileBecomes("alice", "Alice Archer; admin; enabled"));
  ASSERT_TRUE(profileBecomes("bob", "Bob Baker; user; enabled"));
  EXPECT_NE(deployment_->AgentLog().find("Machine: native, administrators group sudo"),
            std::string::npos);

  // bob is at work when the directory renames him: his account and its group move, the home stays.
  const uid_t bob = ::getpwnam("bob")->pw_uid;
  const pid_t at_work = StartProcessOf(bob);
  changeUser("u-bob", {{"username", "robert"}});
  EXPECT_TRUE(profileBecomes("robert", "Bob Baker; user; enabled"));
  EXPECT_EQ(Profile("bob"), "missing");
  EXPECT_EQ(::getpwnam("robert")->pw_uid, bob);
  EXPECT_STREQ(::getpwnam("robert")->pw_dir, "/home/bob");
  // The account's own group follows the account.
  EXPECT_TRUE(WaitUntil([] { return ::getgrnam("robert") != nullptr; }, kSettleLimit));
  EXPECT_EQ(::getgrnam("bob"), nullptr);
  EXPECT_TRUE(WaitUntil([&] { return Ended(at_work); }, kSettleLimit));

  // alice is signed in when the directory disables her: her session ends, her account expires.
  testing::AuditLogin login(::getpwnam("alice")->pw_uid);
  ASSERT_EQ(login.error(), "");
  changeUser("u-alice", {{"userStatus", "Disabled"}});
  EXPECT_TRUE(profileBecomes("alice", "Alice Archer; admin; disabled"));
  EXPECT_EQ(login.LeaderEndingSignal(), SIGTERM);
  EXPECT_EQ(login.MemberEndingSignal(), SIGTERM);
  const std::string host = deployment_->HostName();
  // The first synchronisation made her an administrator; then the sign-out and the disable.
  EXPECT_EQ(deployment_->UploadedAbout("Alice", 3),
            (std::vector<std::string>{
                "Alice's privilege has been changed from general user to admin on " + host +
                    " successfully.",
                "Alice has been forced to sign out on " + host + ".",
                "Alice has been disabled on " + host + " successfully."}));

  // Removed from the tenant with no administrator left enabled, the computer goes back to its
  // administrators: alice's account is enabled again.
  deployment_->SetCloudStatus("console-removed");
  ASSERT_TRUE(WaitUntil([&] { return deployment_->DeviceStatus() == "removed"; }, kSettleLimit))
      << deployment_->AgentLog();
  EXPECT_TRUE(profileBecomes("alice", "Alice Archer; admin; enabled"));
  EXPECT_EQ(Profile("robert"), "Bob Baker; user; enabled");
}

TEST_F(NativeTest, ShellScriptsRunAndAnEscapedChildDiesAtTheTimeOut) {
  deployment_->AddCommand(
      {{"id", "c-id"}, {"type", "shell"}, {"script", "id -un\necho done\n"}, {"timeout", 30}});
  const json::object ran = resultOfStarting("c-id");
  EXPECT_EQ(ran.at("status"), "success");
  EXPECT_EQ(ran.at("log"), "root\ndone\n");

  // The child leaves the job's process group and outlives the script; the time-out ends it too.
  const std::string marker = deployment_->folder() + "/escaped.pid";
  deployment_->AddCommand(
      {{"id", "c-escape"},
       {"type", "shell"},
       {"script", "setsid sh -c 'echo $$ > " + marker + "; exec sleep 600' &\nsleep 600\n"},
       {"timeout", 2}});
  const json::object timed_out = resultOfStarting("c-escape");
  EXPECT_EQ(timed_out.at("status"), "timeout") << json::serialize(timed_out);
  const pid_t escaped = std::stoi(ReadFile(marker));
  EXPECT_TRUE(WaitUntil([&] { return ::kill(escaped, 0) != 0; }, kSettleLimit))
      << "the escaped child " << escaped << " still runs";

  // "powershell" needs pwsh, which this computer lacks: the job fails and says so.
  deployment_->AddCommand(
      {{"id", "c-pwsh"}, {"type", "powershell"}, {"script", "echo hi"}, {"timeout", 30}});
  const json::object failed = resultOfStarting("c-pwsh");
  EXPECT_EQ(failed.at("status"), "failed");
  EXPECT_NE(std::string(failed.at("log").as_string()).find("pwsh"), std::string::npos)
      << json::serialize(failed);
}

}  // namespace
}  // namespace corvqxia::e2e
