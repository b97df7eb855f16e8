// The console in a browser: headless Chromium, driven by tests/console/console_step.mjs
// (playwright-core), logs in through the login address the way a person opens the address the
// demo prints, approves a device, adds a user and runs a command with the page's buttons; the
// deployment then shows each effect on the device. A screenshot of each step is kept in
// build/test-artifacts/console/.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <string>

#include "tests/e2e/deployment.h"

namespace corvqxia::e2e {
namespace {

namespace json = boost::json;

constexpr char kChromium[] = "/usr/bin/chromium";
// The ceiling of one browser step, which waits for the page with its own ceilings.
constexpr auto kStepLimit = std::chrono::seconds(90);

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kChromium)) {
      GTEST_SKIP() << kChromium << " is missing (scripts/setup installs Debian's chromium)";
    }
    if (std::string(CORVQXIA_NODE).empty() ||
        !std::filesystem::exists(CORVQXIA_SOURCE_DIR "/node_modules/playwright-core")) {
      GTEST_SKIP() << "node or playwright-core is missing (scripts/setup runs npm ci)";
    }
    std::filesystem::create_directories(kArtifacts);
  }

  // Runs the browser step `step` with `arguments`; its screenshot is kArtifacts/NN-step.png.
  ::testing::AssertionResult browse(const std::string& step, const json::object& arguments) {
    const std::string shot = kArtifacts + "/" + std::to_string(++steps_) + "-" + step + ".png";
    const std::string output = folder_.Join(step + ".out");
    ChildProcess node({CORVQXIA_NODE, CORVQXIA_SOURCE_DIR "/tests/console/console_step.mjs", step,
                       shot, json::serialize(arguments)},
                      {{"CONSOLE_LOGIN_URL", "http://" + deployment_.admin_address() +
                                                 "/login?token=" + deployment_.admin_token()}},
                      output);
    const std::optional<int> code = node.WaitForExit(kStepLimit);
    if (code == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "browser step " << step << " failed (" << shot << "):\n"
                                         << ReadFile(output);
  }

  const std::string kArtifacts = CORVQXIA_ARTIFACTS_DIR;
  testing::TempFolder folder_{"corvqxia-console"};
  Deployment deployment_{"init", true, {"--password-iterations", "1000"}};
  int steps_ = 0;
};

TEST_F(ConsoleTest, ADeviceIsApprovedAUserMirroredAndACommandRunFromThePage) {
  // The device appears, staged, and is approved with a click.
  deployment_.StartAgent();
  ASSERT_TRUE(browse("approve", {{"device", deployment_.device_uuid()}}));
  ASSERT_TRUE(WaitUntil([&] { return deployment_.DeviceStatus() == "approved"; }, kSettleLimit))
      << deployment_.AgentLog();

  // A user added in the page is mirrored onto the local account of the same name.
  deployment_.Machine({"account", "add", "carol"});
  ASSERT_TRUE(browse("add-user", {{"tenant", Deployment::kTenant},
                                  {"id", "u-carol"},
                                  {"username", "carol"},
                                  {"displayName", "Carol Cole"},
                                  {"password", "carol-password"}}));
  EXPECT_TRUE(WaitUntil(
      [&] {
        const json::value accounts = json::parse(deployment_.Machine({"account", "list"}));
        for (const json::value& account : accounts.as_array()) {
          if (account.at("name") == "carol" && account.at("full_name") == "Carol Cole") return true;
        }
        return false;
      },
      kSettleLimit))
      << deployment_.Machine({"account", "list"}) << deployment_.AgentLog();

  // A shell command added and started in the page runs on the device; its output appears in the
  // page.
  ASSERT_TRUE(browse("run-command", {{"tenant", Deployment::kTenant},
                                     {"id", "c-hello"},
                                     {"type", "shell"},
                                     {"script", "echo hello from the console"},
                                     {"expect", "hello from the console"}}));
  EXPECT_EQ(deployment_.Admin("GET", "/commands/c-hello").Json().at("type"), "shell");
  const json::value results = deployment_.Admin("GET", "/commands/c-hello/results").Json();
  ASSERT_TRUE(results.is_array() && !results.as_array().empty()) << results;
  EXPECT_EQ(results.as_array().front().at("status"), "success");
}

}  // namespace
}  // namespace corvqxia::e2e
