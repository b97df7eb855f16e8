#include "lib/runtime/config_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/temp_machine_root.h"

namespace corvqxia::runtime {
namespace {

using testing::TempMachineRoot;

TEST(ConfigManagerTest, MissingTextSettingIsAnErrorUntilTheFileExistsThenCached) {
  TempMachineRoot machine;
  ConfigManager configs;
  EXPECT_FALSE(configs.GetConfig(kTenantConfig).ok());
  EXPECT_FALSE(configs.GetConfig(kTenantConfig).ok()) << "a failed read caches nothing";

  machine.WriteDataFile(kTenantConfig, "tenant-1");
  ASSERT_TRUE(configs.GetConfig(kTenantConfig).ok());
  EXPECT_EQ(*configs.GetConfig(kTenantConfig), "tenant-1");

  machine.WriteDataFile(kTenantConfig, "tenant-2");
  EXPECT_EQ(*configs.GetConfig(kTenantConfig), "tenant-1") << "cached for the life of the process";
}

TEST(ConfigManagerTest, IntegerSettingsParseTheWholeValueOrFallBack) {
  struct Case {
    const char* content;  // nullptr: no file
    long long expected;
  };
  const Case cases[] = {
      {"60", 60},   {"-7", -7}, {"+9", 9},  {"3", 3}, {"30\r\n", 0}, {"60\n", 0},
      {" 60", 0},   {"", 0},    {"1e3", 0}, {"+", 0}, {"+-1", 0},    {"99999999999999999999", 0},
      {nullptr, 0},
  };
  for (const Case& c : cases) {
    TempMachineRoot machine;
    if (c.content) machine.WriteDataFile(kReportStatusPeriodConfig, c.content);
    ConfigManager configs;
    EXPECT_EQ(configs.GetIntConfig(kReportStatusPeriodConfig, 0), c.expected)
        << (c.content ? c.content : "(missing)");
  }
}

TEST(ConfigManagerTest, SetConfigWritesTheExactBytesPrivatelyAndCaches) {
  TempMachineRoot machine;
  ConfigManager configs;
  ASSERT_TRUE(configs.SetConfig(kAgentVersionConfig, "1.0.0-00401").ok());
  EXPECT_EQ(machine.ReadDataFile(kAgentVersionConfig), "1.0.0-00401");
  struct stat info {};
  ASSERT_EQ(stat(machine.DataPath(kAgentVersionConfig).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(*configs.GetConfig(kAgentVersionConfig), "1.0.0-00401");
}

TEST(ConfigManagerTest, FailedWriteKeepsTheCachedValue) {
  TempMachineRoot machine;
  machine.WriteDataFile(kFileProtectionConfig, "agent");
  ConfigManager configs;
  ASSERT_EQ(*configs.GetConfig(kFileProtectionConfig), "agent");

  // A folder in the way makes the write fail, even for root.
  std::filesystem::remove(machine.DataPath(kFileProtectionConfig));
  std::filesystem::create_directory(machine.DataPath(kFileProtectionConfig));
  const Error error = configs.SetConfig(kFileProtectionConfig, "system");
  EXPECT_NE(error.Message().find("Failed to write file '" +
                                 machine.DataPath(kFileProtectionConfig) + "' ("),
            std::string::npos)
      << error.Message();
  EXPECT_EQ(*configs.GetConfig(kFileProtectionConfig), "agent");
}

}  // namespace
}  // namespace corvqxia::runtime
