// corvqxia-provision run as a program: the enrolment record it prints or writes, and its refusals.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/device_uuid/signature.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::tools::provision {
namespace {

struct Outcome {
  int status = -1;
  std::string out;  // the standard output only
};

// Runs the program with `arguments`, after the variable assignments of `environment`.
Outcome RunTool(const std::string& arguments, const std::string& environment = "") {
  const std::string command =
      environment + " " + std::string(CORVQXIA_PROVISION_TOOL) + " " + arguments;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  Outcome outcome;
  char buffer[4096];
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) {
    outcome.out.append(buffer, got);
  }
  const int status = ::pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// The record's keys in their order.
std::vector<std::string> Keys(const boost::json::object& record) {
  std::vector<std::string> keys;
  for (const auto& entry : record) keys.emplace_back(entry.key());
  return keys;
}

TEST(ProvisionToolTest, GivesTheEnrolmentRecordOnTheStandardOutputOrInAFile) {
  const testing::TempMachineRoot machine;
  const std::string file = machine.root() + "/enrolment.json";
  struct Case {
    std::string arguments;
    bool to_file;
  };
  for (const Case& c : {Case{"", false}, Case{"--force --enrolment " + file, true}}) {
    // The command line's machine root wins over the environment's.
    const Outcome outcome =
        RunTool("--machine-root " + machine.root() +
                    " --machine emulated --tenant t1 --domain 127.0.0.1:8443 " + c.arguments,
                "CORVQXIA_MACHINE_ROOT=/nonexistent");
    ASSERT_EQ(outcome.status, 0) << c.arguments;
    const std::string text = c.to_file ? testing::ReadWholeFile(file) : outcome.out;
    EXPECT_EQ(outcome.out.empty(), c.to_file) << outcome.out;

    boost::system::error_code error;
    const boost::json::value value = boost::json::parse(text, error);
    ASSERT_FALSE(error) << text;
    const boost::json::object& record = value.as_object();
    EXPECT_EQ(Keys(record),
              (std::vector<std::string>{"tenant", "device_uuid", "public_key", "device_meta_key"}));
    EXPECT_EQ(record.at("tenant"), "t1");
    const Result<device_uuid::DeviceSignature> signature =
        device_uuid::LoadFromFile(machine.DataPath("device_signature"));
    ASSERT_TRUE(signature.ok());
    EXPECT_EQ(record.at("device_uuid"), signature->BiosUuid.c_str());
    EXPECT_TRUE(record.at("public_key").as_string().starts_with("-----BEGIN PUBLIC KEY-----\n"));
    EXPECT_FALSE(record.at("device_meta_key").as_string().empty());
  }
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(ProvisionToolTest, RefusesWithAMessageAndAFailingStatus) {
  const testing::TempMachineRoot machine;
  for (const std::string arguments :
       {"--machine emulated --domain cloud.example", "--machine emulated --tenant t1"}) {
    const Outcome outcome = RunTool("--machine-root " + machine.root() + " " + arguments + " 2>&1");
    EXPECT_EQ(outcome.status, 1) << arguments;
    EXPECT_TRUE(outcome.out.starts_with("corvqxia-provision: no ")) << outcome.out;
  }
  EXPECT_FALSE(std::filesystem::exists(machine.DataPath("device_status")));
}

}  // namespace
}  // namespace corvqxia::tools::provision
