// Runs the built corvqxia-cloud as a child process: it reports its ports and the file of its
// administration token, serves the administration interface to requests that present the token
// and ends cleanly on SIGTERM.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>

#include "tests/cloud/cloud_harness.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::tools::cloud {
namespace {

using namespace std::chrono_literals;
using corvqxia::testing::ChildProcess;
using corvqxia::testing::WaitUntil;

TEST(CloudBinaryTest, ServesUntilSigterm) {
  corvqxia::testing::TempMachineRoot machine;
  const std::string state = machine.root() + "/cloud";
  const std::string output = machine.root() + "/cloud.out";
  ChildProcess cloud({CORVQXIA_CLOUD_BINARY, "--listen", "127.0.0.1:0", "--admin", "127.0.0.1:0",
                      "--state", state},
                     {}, output);

  std::string ports;
  EXPECT_TRUE(WaitUntil(
      [&] {
        ports = corvqxia::testing::ReadWholeFile(state + "/ports.json");
        return !ports.empty();
      },
      10000ms));
  const boost::json::value addresses = boost::json::parse(ports);
  const std::string admin(addresses.at("admin").as_string());
  const std::string token_file(addresses.at("token_file").as_string());
  EXPECT_EQ(token_file, state + "/admin-token");
  const std::string token = corvqxia::testing::ReadWholeFile(token_file);
  // Without the token nothing is served; with it, as a script presents it, everything.
  EXPECT_EQ(testing::HttpRequest(admin, "GET", "/devices").status, 401u);
  const testing::HttpAnswer devices =
      testing::HttpRequest(admin, "GET", "/devices", "", testing::BearerHeaders(token));
  EXPECT_EQ(devices.status, 200u);
  EXPECT_EQ(devices.body, "[]");
  const std::string printed = corvqxia::testing::ReadWholeFile(output);
  EXPECT_NE(printed.find("corvqxia-cloud listen=127.0.0.1:"), std::string::npos) << printed;
  EXPECT_NE(printed.find(" token_file=" + token_file + "\n"), std::string::npos) << printed;
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(printed.find(token), std::string::npos);

  EXPECT_EQ(cloud.Terminate(10000ms), 0) << "still running or failed after SIGTERM";
  EXPECT_NE(corvqxia::testing::ReadWholeFile(output).find("stopping on signal 15"),
            std::string::npos);
}

}  // namespace
}  // namespace corvqxia::tools::cloud
