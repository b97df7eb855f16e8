// Script commands from the development cloud run on the device: started by the administrator and
// at a user's sign-in, with their output and exit code back at the cloud, also when the cloud was
// away while the job ran and the agent was restarted before it came back. Scripts run with the
// stand-in interpreters of tools/interpreters (/bin/sh), or with the POSIX shell itself.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lib/crypto/base64.h"
#include "tests/e2e/deployment.h"

namespace corvqxia::e2e {
namespace {

namespace json = boost::json;

constexpr char kPassword[] = "correct horse battery";
constexpr auto kResultLimit = std::chrono::seconds(3);

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    deployment_.AddUser({{"id", "u-alice"}, {"username", "alice"}, {"password", kPassword}});
  }

  // Waits at most `limit` for the command's first result.
  std::optional<json::object> firstResult(const std::string& command,
                                          std::chrono::milliseconds limit) {
    json::array found;
    if (!WaitUntil([&] { return !(found = deployment_.CommandResults(command)).empty(); }, limit))
      return std::nullopt;
    return found.front().as_object();
  }

  // Signs alice in through the pipe; false when the agent refused.
  bool signIn() {
    const Deployment::ToolRun run =
        deployment_.Signin({"--password-stdin", "auth", "alice"}, std::string(kPassword) + "\n");
    return run.exit_code == 0;
  }

  // Does `attempt` until the command has a result: the device learns of a new command from the
  // cloud's change event and downloads it, so a start or a sign-in right after the command was
  // added may come before the device stored it.
  json::object resultAfter(const std::string& command, const std::function<void()>& attempt) {
    std::optional<json::object> result;
    const bool done = WaitUntil(
        [&] {
          attempt();
          return (result = firstResult(command, kResultLimit)).has_value();
        },
        kSettleLimit);
    EXPECT_TRUE(done) << deployment_.AgentLog();
    return result.value_or(json::object());
  }

  Deployment deployment_{"init", true, {"--password-iterations", "1000"}};
};

TEST_F(CommandTest, ACommandStartedAtTheCloudRunsOnTheDeviceAndItsOutputComesBack) {
  ASSERT_TRUE(deployment_.StartApproved()) << deployment_.AgentLog();
  const std::string script = "echo hello\necho oops >&2\nexit 3\n";
  deployment_.AddCommand(
      {{"id", "c-hello"}, {"type", "batch"}, {"script", script}, {"timeout", 30}});
  const json::object result =
      resultAfter("c-hello", [&] { deployment_.Admin("POST", "/commands/c-hello/start"); });
  EXPECT_EQ(result.at("status"), "success");
  EXPECT_EQ(result.at("exitCode"), 3);
  EXPECT_EQ(result.at("log"), "hello\noops\n");
  EXPECT_EQ(result.at("triggerBy"), "admin");
  EXPECT_EQ(result.at("device_uuid"), deployment_.device_uuid().c_str());
  // Scripts and their output often hold credentials: the agent's log shows neither.
  const std::string log = deployment_.AgentLog();
  EXPECT_EQ(log.find("oops"), std::string::npos);
  EXPECT_EQ(log.find(crypto::Base64Encode(
                std::span(reinterpret_cast<const std::uint8_t*>(script.data()), script.size()))),
            std::string::npos);
  EXPECT_NE(log.find(">>> [commandFinish]"), std::string::npos);
}

TEST_F(CommandTest, AShellCommandRunsWithThePosixShell) {
  ASSERT_TRUE(deployment_.StartApproved()) << deployment_.AgentLog();
  deployment_.AddCommand({{"id", "c-shell"},
                          {"type", "shell"},
                          {"script", "echo \"$0\"\n[ /proc/$$/exe -ef /bin/sh ] && echo sh\n"},
                          {"timeout", 30}});
  const json::object result =
      resultAfter("c-shell", [&] { deployment_.Admin("POST", "/commands/c-shell/start"); });
  EXPECT_EQ(result.at("status"), "success");
  EXPECT_THAT(std::string(result.at("log").as_string()),
              ::testing::MatchesRegex(".*/qxiacmd-[0-9]+\\.sh\nsh\n"));
  // How the jobs are contained is logged once, however many ran.
  EXPECT_EQ(deployment_.AgentLogCount("script jobs run "), 1) << deployment_.AgentLog();
}

TEST_F(CommandTest, ASignInStartsTheSignInCommands) {
  ASSERT_TRUE(deployment_.StartApproved()) << deployment_.AgentLog();
  deployment_.AddCommand({{"id", "c-signin"},
                          {"type", "powershell"},
                          {"script", "echo welcome"},
                          {"timeout", 30},
                          {"runOn", "eventTrigger"},
                          {"trigger", "signin"}});
  const json::object result = resultAfter("c-signin", [&] { EXPECT_TRUE(signIn()); });
  EXPECT_EQ(result.at("status"), "success");
  EXPECT_EQ(result.at("log"), "welcome\n");
  EXPECT_EQ(result.at("triggerBy"), "signin");
}

TEST_F(CommandTest, AResultMadeWhileTheCloudWasAwayReachesItAfterAnAgentRestart) {
  ASSERT_TRUE(deployment_.StartApproved()) << deployment_.AgentLog();
  deployment_.AddCommand({{"id", "c-away"},
                          {"type", "batch"},
                          {"script", "echo ran while away"},
                          {"timeout", 30},
                          {"runOn", "eventTrigger"},
                          {"trigger", "signin"}});
  // Online first: the command is stored and alice's verifier too.
  resultAfter("c-away", [&] { EXPECT_TRUE(signIn()); });
  const std::size_t online_results = deployment_.CommandResults("c-away").size();

  deployment_.StopCloud();
  ASSERT_TRUE(signIn()) << deployment_.AgentLog();  // from the local stores
  // The job of the offline sign-in has run (the online one ran before it).
  ASSERT_TRUE(WaitUntil(
      [&] { return deployment_.AgentLogCount("from command c-away done, status=success") >= 2; },
      kSettleLimit))
      << deployment_.AgentLog();
  ASSERT_EQ(deployment_.StopAgent(), 0);
  deployment_.StartAgent();
  deployment_.RestartCloud();

  ASSERT_TRUE(WaitUntil(
      [&] { return deployment_.CommandResults("c-away").size() > online_results; }, kSettleLimit))
      << deployment_.AgentLog();
  const json::array all = deployment_.CommandResults("c-away");
  EXPECT_EQ(all.back().at("log"), "ran while away\n");
  EXPECT_EQ(all.back().at("status"), "success");
}

}  // namespace
}  // namespace corvqxia::e2e
