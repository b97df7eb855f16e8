#include "lib/updater/config_updater.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/crypto/key2_info.h"
#include "lib/device_uuid/signature.h"
#include "lib/runtime/config_manager.h"
#include "tests/support/log_capture.h"
#include "tests/support/native_machine.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::updater {
namespace {

class ConfigUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(root_.DataPath("data")); }

  ConfigUpdater Make() {
    return ConfigUpdater(ConfigUpdaterDeps{
        .setPrivateKey =
            [this](std::string_view text) {
              storedPrivateKey_ = std::string(text);
              return Error();
            },
        .isEncrypted = [this](const std::string& path) -> Result<bool> {
          askedEncrypted_ = path;
          return encrypted_;
        },
    });
  }

  testing::TempMachineRoot root_;
  testing::LogCapture log_{root_};
  std::string storedPrivateKey_;
  std::string askedEncrypted_;
  bool encrypted_ = false;
};

TEST_F(ConfigUpdaterTest, FromThreeRunsTheLastThreeStepsAndWritesSix) {
  root_.WriteDataFile("config_version", "3");
  root_.WriteDataFile("device_signature",
                      R"({"version":0,"bios_uuid":"B-1","disk_uuids":["D"],"mac_addrs":null})");
  root_.WriteDataFile("k2", "raw-old-key2");
  ASSERT_TRUE(Update(Make()).ok());

  EXPECT_EQ(root_.ReadDataFile("config_version"), "6");
  const std::string log = log_.Log();
  const std::size_t s34 = log.find("msg=\"Do Updater_3_4\"");
  const std::size_t s45 = log.find("msg=\"Do Updater_4_5\"");
  const std::size_t s56 = log.find("msg=\"Do Updater_5_6\"");
  ASSERT_NE(s34, std::string::npos) << log;
  EXPECT_LT(s34, s45);
  EXPECT_LT(s45, s56);
  EXPECT_EQ(log.find("Do Updater_2_3"), std::string::npos);

  // The data folder is the agent's own: the step's 0755 keeps only the owner's part.
  EXPECT_EQ(std::filesystem::status(root_.DataFolder()).permissions(),
            std::filesystem::perms::owner_all);

  EXPECT_EQ(askedEncrypted_, root_.DataPath("data"));
  EXPECT_EQ(root_.ReadDataFile("file_protection"), "agent");

  Result<device_uuid::DeviceSignature> signature =
      device_uuid::LoadFromFile(root_.DataPath("device_signature"));
  ASSERT_TRUE(signature.ok());
  EXPECT_EQ(signature->Version, 1);
  EXPECT_EQ(signature->BiosUuid, "B-1");
  EXPECT_EQ(signature->DiskUuids, std::vector<std::string>{"D"});

  crypto::Key2Info info;
  ASSERT_TRUE(info.LoadFromFile(root_.DataPath("k2")).ok());
  EXPECT_EQ(info.Version, 1);
  EXPECT_EQ(std::string(info.Body.begin(), info.Body.end()), "raw-old-key2");
}

TEST_F(ConfigUpdaterTest, EncryptedDataFolderChoosesSystemProtection) {
  root_.WriteDataFile("config_version", "3");
  root_.WriteDataFile("device_signature", R"({"version":3,"bios_uuid":"B"})");
  encrypted_ = true;
  ASSERT_TRUE(Update(Make()).ok());
  EXPECT_EQ(root_.ReadDataFile("file_protection"), "system");
  EXPECT_EQ(device_uuid::LoadFromFile(root_.DataPath("device_signature"))->Version, 3);
  crypto::Key2Info info;
  ASSERT_TRUE(info.LoadFromFile(root_.DataPath("k2")).ok());
  EXPECT_TRUE(info.Body.empty());  // no k2 before: a bare version 1 record
}

TEST_F(ConfigUpdaterTest, FromTwoMovesKey2AndStoresThePrivateKeyAgain) {
  root_.WriteDataFile("config_version", "2");
  root_.WriteDataFile("key2", "old");
  root_.WriteDataFile("private.key", "-----BEGIN RSA PRIVATE KEY-----");
  root_.WriteDataFile("device_signature", R"({"version":1})");
  ASSERT_TRUE(Update(Make()).ok());
  EXPECT_FALSE(std::filesystem::exists(root_.DataPath("key2")));
  EXPECT_EQ(storedPrivateKey_, "-----BEGIN RSA PRIVATE KEY-----");
  EXPECT_EQ(root_.ReadDataFile("config_version"), "6");
}

TEST_F(ConfigUpdaterTest, UnreadableOrMissingVersionStops) {
  for (const char* content : {static_cast<const char*>("6\n"), static_cast<const char*>(nullptr)}) {
    std::filesystem::remove(root_.DataPath("config_version"));
    if (content != nullptr) root_.WriteDataFile("config_version", content);
    Error err = Update(Make());
    EXPECT_FALSE(err.ok());
    EXPECT_FALSE(log_.Logged("info", "Already Up-to-date"));
  }
}

TEST_F(ConfigUpdaterTest, MissingDeviceSignatureFailsTheStepAndKeepsTheVersion) {
  root_.WriteDataFile("config_version", "4");
  EXPECT_TRUE(Update(Make()).Is(ErrEdgeFailed()));
  EXPECT_EQ(root_.ReadDataFile("config_version"), "4");
  EXPECT_EQ(log_.Log().find("Do Updater_5_6"), std::string::npos);
}

// The native machine's file system encrypts nothing for the agent: the step records the agent's own
// protection without asking the file system.
TEST_F(ConfigUpdaterTest, OnTheNativeMachineTheFileProtectionIsTheAgents) {
  testing::NativeMachine native;
  encrypted_ = true;
  ASSERT_TRUE(Make().Updater_3_4().ok());
  EXPECT_EQ(askedEncrypted_, "");
  Result<std::string> protection = runtime::GetConfig(runtime::kFileProtectionConfig);
  ASSERT_TRUE(protection.ok()) << protection.error().Message();
  EXPECT_EQ(*protection, "agent");
}

}  // namespace
}  // namespace corvqxia::updater
