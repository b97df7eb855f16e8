// The sign-in client corvqxia-signin against the agent's pipe, with the agent, the development
// cloud and the emulated machine as real processes and files: sign-ins online and offline, the
// account made after a first sign-in, the random key, and the password flows of the logon screen.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "tests/e2e/deployment.h"

namespace corvqxia::e2e {
namespace {

namespace json = boost::json;

using ::testing::ElementsAre;
using ::testing::StartsWith;

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr char kPassword[] = "correct horse battery";

class SigninTest : public ::testing::Test {
 protected:
  void startApproved() { ASSERT_TRUE(deployment_.StartApproved()) << deployment_.AgentLog(); }

  // Runs corvqxia-signin with --json, the passwords `lines` on its standard input; expects the
  // exit code `expected` and gives what it printed.
  json::value signin(std::vector<std::string> arguments, int expected,
                     const std::vector<std::string>& lines = {}) {
    arguments.insert(arguments.begin(), {"--json", "--password-stdin"});
    std::string input;
    for (const std::string& line : lines) input += line + "\n";
    const Deployment::ToolRun run = deployment_.Signin(arguments, input);
    EXPECT_EQ(run.exit_code, expected) << run.out << run.err << deployment_.AgentLog();
    const json::value printed = json::parse(run.out, ignored_);
    return printed;
  }

  json::value auth(const std::string& user, const std::string& password, int expected) {
    return signin({"auth", user}, expected, {password});
  }

  // The code of a refusal that corvqxia-signin printed.
  static std::int64_t refusalCode(const json::value& printed) {
    const json::value* code = printed.find_pointer("/error/code", ignored_);
    return code != nullptr && code->is_int64() ? code->as_int64() : -1;
  }

  int accountsNamed(const std::string& name) {
    const json::value accounts = json::parse(deployment_.Machine({"account", "list"}));
    int count = 0;
    for (const json::value& account : accounts.as_array()) {
      if (account.at("name") == name.c_str()) ++count;
    }
    return count;
  }

  inline static std::error_code ignored_;
  Deployment deployment_{"init"};
};

TEST_F(SigninTest, AFirstSignInMakesTheAccountOnceAndEverySignInIsReported) {
  deployment_.AddUser({{"id", "u-alice"}, {"username", "alice"}, {"password", kPassword}});
  startApproved();

  const json::value first = auth("alice", kPassword, kExitOk);
  EXPECT_EQ(first.at("user_id"), "u-alice");
  EXPECT_EQ(first.at("account_created"), true);
  const json::value second = auth("alice", kPassword, kExitOk);
  EXPECT_EQ(second.at("account_created"), false);
  EXPECT_EQ(accountsNamed("alice"), 1);

  const std::string host = deployment_.HostName();
  EXPECT_THAT(deployment_.UploadedAbout("alice", 3),
              ElementsAre("alice has been created on " + host + " as a general user successfully.",
                          "alice has signed in to " + host + " successfully.",
                          "alice has signed in to " + host + " successfully."));
}

TEST_F(SigninTest, AWrongPasswordIsRefusedMakesNoAccountAndIsReported) {
  deployment_.AddUser({{"id", "u-alice"}, {"username", "alice"}, {"password", kPassword}});
  startApproved();

  EXPECT_EQ(refusalCode(auth("alice", "not the password", kExitRefused)), 3);
  EXPECT_EQ(accountsNamed("alice"), 0);
  EXPECT_THAT(deployment_.UploadedAbout("alice", 1),
              ElementsAre("alice has failed to sign in to " + deployment_.HostName() + "."));
}

TEST_F(SigninTest, TheRandomKeyIsTheSameAtEverySignIn) {
  deployment_.AddUser({{"id", "u-alice"}, {"username", "alice"}, {"password", kPassword}});
  startApproved();

  const json::value first = signin({"random-key", "alice"}, kExitOk, {kPassword});
  const json::value second = signin({"random-key", "alice"}, kExitOk, {kPassword});
  ASSERT_TRUE(first.at("key").is_string()) << first;
  EXPECT_FALSE(first.at("key").as_string().empty());
  EXPECT_EQ(first.at("key"), second.at("key"));
}

TEST_F(SigninTest, WithoutTheCloudAUserKnownLocallySignsInFromTheStores) {
  deployment_.AddUser({{"id", "u-alice"}, {"username", "alice"}, {"password", kPassword}});
  deployment_.AddUser({{"id", "u-bob"}, {"username", "bob"}, {"password", kPassword}});
  startApproved();
  // A sign-in online stores alice's verifier; bob has never signed in here.
  auth("alice", kPassword, kExitOk);

  deployment_.StopCloud();
  ASSERT_TRUE(
      WaitUntil([&] { return signin({"status"}, kExitOk).at("websocket_connected") == false; },
                kSettleLimit));
  auth("alice", kPassword, kExitOk);
  EXPECT_EQ(refusalCode(auth("alice", "not the password", kExitRefused)), 3);
  EXPECT_EQ(refusalCode(auth("bob", kPassword, kExitRefused)), 6);
}

TEST_F(SigninTest, AUserWaitingForAFirstPasswordSetsItWithTheOneTimePassword) {
  deployment_.AddUser(
      {{"id", "u-carol"}, {"username", "carol"}, {"userStatus", "PasswordPending"}});
  startApproved();

  const json::value pending = signin({"pending-info", "carol"}, kExitOk);
  EXPECT_EQ(pending.at("exists"), true);
  EXPECT_EQ(pending.at("user_id"), "u-carol");
  EXPECT_EQ(refusalCode(auth("carol", kPassword, kExitRefused)), 10);

  signin({"activate", "carol", "--otp", "00000000"}, kExitRefused, {kPassword});
  const json::value otp = deployment_.Admin("POST", "/users/u-carol/otp").Json();
  const std::string code(otp.at("otp").as_string());
  EXPECT_EQ(signin({"activate", "carol", "--otp", code}, kExitOk, {kPassword}).at("success"), true);

  auth("carol", kPassword, kExitOk);
  // The one-time password is used up.
  signin({"activate", "carol", "--otp", code}, kExitRefused, {"another password"});
}

TEST_F(SigninTest, AnExpiredPasswordIsReplacedByProvingTheOldOne) {
  deployment_.AddUser({{"id", "u-dave"},
                       {"username", "dave"},
                       {"userStatus", "PasswordExpired"},
                       {"password", "old password"}});
  startApproved();

  EXPECT_EQ(refusalCode(signin({"reset-password", "dave"}, kExitRefused,
                               {"wrong old password", kPassword})),
            3);
  EXPECT_EQ(signin({"reset-password", "dave"}, kExitOk, {"old password", kPassword}).at("success"),
            true);
  auth("dave", kPassword, kExitOk);
  auth("dave", "old password", kExitRefused);
  EXPECT_THAT(
      deployment_.UploadedAbout("dave", 2),
      ::testing::Contains("dave's password has been changed on " + deployment_.HostName() + "."));
}

TEST_F(SigninTest, StatusPolicyAndTenantKeyAreAnswered) {
  startApproved();
  const json::value status = signin({"status"}, kExitOk);
  EXPECT_EQ(status.at("websocket_connected"), true);
  EXPECT_EQ(status.at("master_key"), true);
  EXPECT_TRUE(signin({"policy"}, kExitOk).at("min_password_len").is_int64());
  const json::value key = signin({"tenant-key"}, kExitOk);
  ASSERT_TRUE(key.at("key").is_string()) << key;
  EXPECT_THAT(std::string(key.at("key").as_string()), StartsWith("-----BEGIN PUBLIC KEY-----"));
}

}  // namespace
}  // namespace corvqxia::e2e
