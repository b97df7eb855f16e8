#include "lib/utils/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "lib/utils/computer_name.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::utils {
namespace {

using testing::TempMachineRoot;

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

TEST(WriteFileTest, CreatesTruncatesAndAppliesTheModeOnCreation) {
  TempMachineRoot machine;
  const std::string path = machine.DataPath("k2");
  ASSERT_TRUE(WriteFile(path, "first-long", platform::OpenMode::kCreateTruncateWrite, 0600).ok());
  ASSERT_TRUE(WriteFile(path, "second", platform::OpenMode::kCreateTruncateWrite, 0644).ok());
  EXPECT_EQ(machine.ReadDataFile("k2"), "second");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the mode applies only when the file is created";
}

TEST(WriteFileTest, OpenFailureNamesThePath) {
  TempMachineRoot machine;
  const std::string path = machine.DataPath("log");  // a folder
  const Error error = WriteFile(path, "x", platform::OpenMode::kCreateTruncateWrite, 0600);
  EXPECT_EQ(error.Message().rfind("Failed to open file '" + path + "' (", 0), 0u)
      << error.Message();
  EXPECT_TRUE(error.SystemCode().has_value());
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

TEST(SetFilePermForCredProviderTest, AppliesTheModeOrFails) {
  TempMachineRoot machine;
  ASSERT_TRUE(SetFilePermForCredProvider(machine.DataPath("log"), 0755).ok());
  struct stat info {};
  ASSERT_EQ(stat(machine.DataPath("log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_FALSE(SetFilePermForCredProvider(machine.DataPath("missing"), 0600).ok());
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
}  // namespace corvqxia::utils
