// Runs the built corvqxia-cloud as a child process: it reports its ports, serves the
// administration interface and ends cleanly on SIGTERM.

#include <gtest/gtest.h>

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
  const std::size_t admin_key = ports.find("\"admin\":\"");
  ASSERT_NE(admin_key, std::string::npos) << ports;
  const std::size_t start = admin_key + 9;
  const std::string admin = ports.substr(start, ports.find('"', start) - start);
  const testing::HttpAnswer devices = testing::HttpRequest(admin, "GET", "/devices");
  EXPECT_EQ(devices.status, 200u);
  EXPECT_EQ(devices.body, "[]");
  EXPECT_NE(corvqxia::testing::ReadWholeFile(output).find("corvqxia-cloud listen=127.0.0.1:"),
            std::string::npos);

  EXPECT_EQ(cloud.Terminate(10000ms), 0) << "still running or failed after SIGTERM";
  EXPECT_NE(corvqxia::testing::ReadWholeFile(output).find("stopping on signal 15"),
            std::string::npos);
}

}  // namespace
}  // namespace corvqxia::tools::cloud
