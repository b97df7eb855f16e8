// corvqxia-machine run as a program on temporary machine roots.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "lib/platform/registry.h"
#include "lib/platform/update_history.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::system {
namespace {

struct Outcome {
  int status;
  std::string out;
};

// Runs the tool with `arguments` (shell words), collecting its standard output.
Outcome RunTool(const std::string& arguments) {
  const std::string command = std::string(CORVQXIA_MACHINE_TOOL) + " " + arguments + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string out;
  char buffer[4096];
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
    out.append(buffer, got);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

boost::json::object Show() {
  const Outcome shown = RunTool("show");
  EXPECT_EQ(shown.status, 0) << shown.out;
  boost::system::error_code error;
  boost::json::value facts = boost::json::parse(shown.out, error);
  EXPECT_FALSE(error) << shown.out;
  return facts.is_object() ? facts.get_object() : boost::json::object();
}

// Every file under `folder` with its content and modification time.
std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> Snapshot(
    const std::string& folder) {
  std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    files[entry.path().string()] = {testing::ReadWholeFile(entry.path().string()),
                                    entry.last_write_time()};
  }
  return files;
}

TEST(MachineToolTest, InitThenShowPrintsEveryFact) {
  testing::TempMachineRoot root;
  ASSERT_EQ(RunTool("init").status, 0);
  const boost::json::object facts = Show();
  EXPECT_FALSE(facts.contains("errors")) << boost::json::value(facts);
  for (const char* key :
       {"platform", "hostname", "cpuBrand", "cpuPhysicalCores", "cpuLogicalCores", "memory", "uuid",
        "serialNumber", "os", "osVersion", "uptime", "storageTotal", "storageUsage",
        "diskEncrypted", "primaryIp", "systemVolumeUuid"}) {
    ASSERT_TRUE(facts.contains(key)) << key;
    EXPECT_FALSE(facts.at(key).is_null()) << key;
  }
  EXPECT_EQ(facts.at("platform"), "Windows");
  EXPECT_EQ(facts.at("uuid").as_string().size(), 36u);
  EXPECT_FALSE(facts.at("serialNumber").as_string().empty());
  EXPECT_GT(facts.at("storageTotal").to_number<std::int64_t>(), 0);
}

TEST(MachineToolTest, SecondInitChangesNothing) {
  testing::TempMachineRoot root;
  ASSERT_EQ(RunTool("init").status, 0);
  const auto before = Snapshot(root.root());
  ASSERT_EQ(RunTool("init").status, 0);
  EXPECT_EQ(Snapshot(root.root()), before);
}

TEST(MachineToolTest, MachineRootOptionNamesTheMachine) {
  testing::TempMachineRoot root;
  const std::string other = root.root() + "/other";
  ASSERT_EQ(RunTool("--machine-root '" + other + "' init").status, 0);
  EXPECT_TRUE(std::filesystem::exists(other + "/Windows/System32/config/storage.json"));
  EXPECT_FALSE(std::filesystem::exists(root.root() + "/Windows/System32/config/storage.json"));
}

TEST(MachineToolTest, ChangesReadBackThroughShow) {
  testing::TempMachineRoot root;
  ASSERT_EQ(RunTool("init").status, 0);
  const struct {
    std::string arguments;
    std::string key;
    boost::json::value expected;
  } steps[] = {
      {"set firmware-uuid 4c4c4544-0042-3510-8052-b3c04f4e4d32", "uuid",
       "4C4C4544-0042-3510-8052-B3C04F4E4D32"},
      {"set serial-number 'SN 123'", "serialNumber", "SN 123"},
      {"set smbios-version 2.5", "uuid", "44454C4C-4200-1035-8052-B3C04F4E4D32"},
      {"set os --caption 'Test Windows' --version 1.2.3", "os", "Test Windows"},
      {"set os --version 4.5.6", "osVersion", "4.5.6"},
      {"set volume-protection on", "diskEncrypted", true},
      {"set volume-protection missing", "diskEncrypted", false},
      {"set computer-name bench-09.example.com", "hostname", "bench-09"},
      {"set registry 'HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0' ProcessorNameString "
       "'Tool CPU'",
       "cpuBrand", "Tool CPU"},
  };
  for (const auto& step : steps) {
    ASSERT_EQ(RunTool(step.arguments).status, 0) << step.arguments;
    EXPECT_EQ(Show().at(step.key), step.expected) << step.arguments;
  }
}

TEST(MachineToolTest, RegistryValuesAreSetAndDeleted) {
  testing::TempMachineRoot root;
  const std::string key = "'SOFTWARE\\Corvanta\\RUDuruvadiDididOdirer'";
  ASSERT_EQ(RunTool("set registry " + key + " CustomUUIDPrefix '%COMPUTERNAME%' --expand").status,
            0);
  Result<std::unique_ptr<platform::RegistryKey>> opened =
      platform::OpenRegistryKey(platform::RegistryRoot::kLocalMachine,
                                "software\\corvanta\\ruduruvadidididodirer", platform::kKeyRead);
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  Result<platform::RegistryString> value = (*opened)->GetStringValue("customuuidprefix");
  ASSERT_TRUE(value.ok()) << value.error().Message();
  EXPECT_EQ(value->value, "%COMPUTERNAME%");
  EXPECT_EQ(value->type, platform::RegistryValueType::kExpandString);

  EXPECT_EQ(RunTool("set registry " + key + " CustomUUIDPrefix --delete").status, 0);
  EXPECT_FALSE(platform::OpenRegistryKey(platform::RegistryRoot::kLocalMachine,
                                         "SOFTWARE\\Corvanta\\RUDuruvadiDididOdirer",
                                         platform::kKeyRead)
                   .ok());
  EXPECT_NE(RunTool("set registry " + key + " CustomUUIDPrefix --delete").status, 0);
}

TEST(MachineToolTest, RecordedUpdatesReadBackThroughTheHistory) {
  testing::TempMachineRoot root;
  ASSERT_EQ(RunTool("record-update 'Security Update (KB5034441)' 1").status, 0);
  ASSERT_EQ(RunTool("record-update KB2 2").status, 0);
  ASSERT_EQ(RunTool("record-update KB3 -- -7").status, 0);
  EXPECT_NE(RunTool("record-update KB4 many").status, 0);
  EXPECT_NE(RunTool("record-update KB5").status, 0);
  Result<std::vector<platform::UpdateHistoryEntry>> history = platform::QueryUpdateHistory();
  ASSERT_TRUE(history.ok()) << history.error().Message();
  ASSERT_EQ(history->size(), 3u);
  EXPECT_EQ((*history)[0].title, "Security Update (KB5034441)");
  EXPECT_EQ((*history)[0].result_code, platform::kOrcInProgress);
  EXPECT_EQ((*history)[1].title, "KB2");
  EXPECT_EQ((*history)[1].result_code, platform::kOrcSucceeded);
  EXPECT_EQ((*history)[2].result_code, -7);
}

TEST(MachineToolTest, BadRequestsFail) {
  testing::TempMachineRoot root;
  ASSERT_EQ(RunTool("init").status, 0);
  for (const char* arguments :
       {"set firmware-uuid not-a-uuid", "set smbios-version three", "set os",
        "set volume-protection sideways", "set registry KEY NAME", "frobnicate"}) {
    EXPECT_NE(RunTool(arguments).status, 0) << arguments;
  }
  EXPECT_NE(RunTool("--machine-root '" + root.root() + "/none' show").status, 0);
}

}  // namespace
}  // namespace corvqxia::system
