#include "lib/runtime/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <vector>

#include "lib/runtime/computer_name.h"
#include "lib/runtime/config_manager.h"
#include "lib/runtime/device_status_store.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::runtime {
namespace {

using testing::TempMachineRoot;

int ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return static_cast<int>(info.st_mode & 07777);
}

TEST(GetDataFolderTest, JoinsAndNormalisesNames) {
  TempMachineRoot machine;
  const std::string folder = machine.DataFolder();
  EXPECT_EQ(*GetDataFolder(), folder);
  EXPECT_EQ(*GetDataFolder("log"), folder + "/log");
  EXPECT_EQ(*GetDataFolder("data/verifier.db"), folder + "/data/verifier.db");
  EXPECT_EQ(*GetDataFolder("data\\verifier.db"), folder + "/data/verifier.db");
}

TEST(GetDataFolderTest, MissingApplicationDataFolderIsReported) {
  TempMachineRoot machine;
  std::filesystem::remove_all(machine.root() + "/ProgramData");
  const Result<std::string> folder = GetDataFolder();
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().Message().rfind("unable to find program data path (", 0), 0u)
      << folder.error().Message();
}

TEST(WriteFileTest, ReplacesTheContentAndTheMode) {
  TempMachineRoot machine;
  const std::string path = machine.DataPath("k2");
  ASSERT_TRUE(WriteFile(path, "first-long", 0644).ok());
  ASSERT_TRUE(WriteFile(path, "second", 0600).ok());
  EXPECT_EQ(machine.ReadDataFile("k2"), "second");
  EXPECT_EQ(ModeOf(path), 0600) << "the new file's mode replaces the old one's";
}

TEST(WriteFileTest, FailureNamesThePath) {
  TempMachineRoot machine;
  const std::string path = machine.DataPath("log");  // a folder
  const Error error = WriteFile(path, "x", 0600);
  EXPECT_EQ(error.Message().rfind("Failed to write file '" + path + "' (", 0), 0u)
      << error.Message();
  EXPECT_TRUE(error.SystemCode().has_value());
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

struct Record {
  std::string text;
};

// A decoder as record types provide it.
Error DecodeJson(std::string_view json, Record& target) {
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') {
    return Error::New("not a JSON string");
  }
  target.text = std::string(json.substr(1, json.size() - 2));
  return {};
}

TEST(ReadToStructTest, DecodesReaderAndFileContent) {
  std::istringstream reader("\"hello\"");
  Record record;
  ASSERT_TRUE(ReadToStruct(reader, record).ok());
  EXPECT_EQ(record.text, "hello");

  TempMachineRoot machine;
  machine.WriteDataFile("quit_manager", "\"tracked\"");
  ASSERT_TRUE(ReadFileToStruct(machine.DataPath("quit_manager"), record).ok());
  EXPECT_EQ(record.text, "tracked");
  EXPECT_FALSE(ReadFileToStruct(machine.DataPath("missing"), record).ok());
  machine.WriteDataFile("broken", "{");
  EXPECT_EQ(ReadFileToStruct(machine.DataPath("broken"), record).Message(), "not a JSON string");
}

TEST(SetFilePermForCredProviderTest, AppliesTheOwnersPartOfTheModeOrFails) {
  TempMachineRoot machine;
  struct Case {
    int mode;
    int applied;
  };
  for (const Case& c : {Case{0755, 0700}, Case{0600, 0600}, Case{0700, 0700}}) {
    ASSERT_TRUE(SetFilePermForCredProvider(machine.DataPath("log"), c.mode).ok());
    EXPECT_EQ(ModeOf(machine.DataPath("log")), c.applied) << std::oct << c.mode;
  }
  EXPECT_FALSE(SetFilePermForCredProvider(machine.DataPath("missing"), 0600).ok());
}

// The whole-file writers of this component, each with the data-folder file it replaces.
struct WholeFileWriter {
  std::string file;
  std::function<Error(const std::string& content)> write;
};

std::vector<WholeFileWriter> WholeFileWriters(DeviceStatus& status, ConfigManager& configs) {
  return {
      {kDeviceStatusFile, [&](const std::string& text) { return status.SetDeviceStatus(text); }},
      {kTenantConfig,
       [&](const std::string& text) { return configs.SetConfig(kTenantConfig, text); }},
  };
}

TEST(WholeFileWriteTest, AWriteCutShortLeavesThePreviousContent) {
  TempMachineRoot machine;
  DeviceStatus status;
  ConfigManager configs;
  for (const WholeFileWriter& writer : WholeFileWriters(status, configs)) {
    ASSERT_TRUE(writer.write("removed").ok()) << writer.file;
    {
      testing::FileSizeLimit limit(3);
      EXPECT_FALSE(writer.write("approved").ok()) << writer.file;
    }
    EXPECT_EQ(machine.ReadDataFile(writer.file), "removed") << writer.file;
  }
}

TEST(WholeFileWriteTest, FilesArePrivateAndALooserModeIsTightened) {
  ::umask(022);
  TempMachineRoot machine;
  DeviceStatus status;
  ConfigManager configs;
  for (const WholeFileWriter& writer : WholeFileWriters(status, configs)) {
    const std::string path = machine.DataPath(writer.file);
    ASSERT_TRUE(writer.write("first").ok()) << writer.file;
    EXPECT_EQ(ModeOf(path), 0600) << writer.file;
    std::filesystem::permissions(path, std::filesystem::perms(0644));
    ASSERT_TRUE(writer.write("second").ok()) << writer.file;
    EXPECT_EQ(ModeOf(path), 0600) << writer.file << " was 0644";
    EXPECT_EQ(machine.ReadDataFile(writer.file), "second");
  }
}

TEST(ComputerNameTest, BothFormsAgree) {
  TempMachineRoot machine;
  const Result<std::string> text = GetComputerNameString();
  ASSERT_TRUE(text.ok()) << text.error().Message();
  EXPECT_FALSE(text->empty());
  EXPECT_LE(text->size(), 15u) << "a NetBIOS name";
  EXPECT_EQ(GetComputerName()->size(), text->size());
}

}  // namespace
}  // namespace corvqxia::runtime
