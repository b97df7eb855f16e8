#include "lib/platform/wmi.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "lib/platform/emulated/os_state.h"
#include "lib/platform/emulated/storage_state.h"
#include "lib/platform/windows_error.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/result_matchers.h"

namespace corvqxia::platform {
namespace {

constexpr char kCimv2[] = "root\\CIMV2";
constexpr char kEncryption[] = "\\\\.\\ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption";

class WmiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulated::UpdateOsState([](emulated::OsState& os) {
                  os.caption = "Test Windows";
                  os.version = "10.0.1";
                  return Error();
                }).ok());
    ASSERT_TRUE(
        emulated::UpdateStorageState([](emulated::StorageState& state) {
          state.disks = {{0, "SERIAL-0", "Disk Zero", 1000}, {1, " SERIAL-1 ", "Disk One", 2000}};
          emulated::EmulatedVolume system;
          system.name = "\\\\?\\Volume{aaaaaaaa-0000-0000-0000-000000000000}\\";
          system.mount_points = {"C:\\"};
          system.disk_extents = {{1, 1024, 900}};
          system.protection_status = 1;
          emulated::EmulatedVolume data;
          data.name = "\\\\?\\Volume{bbbbbbbb-0000-0000-0000-000000000000}\\";
          data.mount_points = {"C:\\data\\"};
          data.disk_extents = {{1, 2048, 100}};
          state.volumes = {system, data};
          return Error();
        }).ok());
  }

  Result<std::vector<WmiObject>> Query(std::string_view wmi_namespace, std::string_view query) {
    return WmiQuery(wmi_namespace, query);
  }

  TempMachineRoot root_;
};

std::string Text(const WmiObject& row, std::string_view name) {
  const WmiValue* value = row.Find(name);
  return value != nullptr && std::holds_alternative<std::string>(*value)
             ? std::get<std::string>(*value)
             : "<not a text>";
}

TEST_F(WmiTest, OperatingSystemFromTheMachineState) {
  Result<std::vector<WmiObject>> rows = Query(
      kCimv2, "SELECT Caption, LastBootUpTime, Version, SystemDrive FROM Win32_OperatingSystem");
  ASSERT_THAT(rows, testing::IsOk());
  ASSERT_EQ(rows->size(), 1u);
  const WmiObject& os = rows->front();
  ASSERT_EQ(os.properties.size(), 4u);
  EXPECT_EQ(os.properties[0].name, "Caption");
  EXPECT_EQ(Text(os, "caption"), "Test Windows");
  EXPECT_EQ(Text(os, "Version"), "10.0.1");
  EXPECT_EQ(Text(os, "SystemDrive"), "C:");
  EXPECT_TRUE(std::regex_match(Text(os, "LastBootUpTime"), std::regex(R"(\d{14}\.000000\+000)")))
      << Text(os, "LastBootUpTime");
}

TEST_F(WmiTest, EncryptableVolumesFilteredByDriveLetter) {
  Result<std::vector<WmiObject>> rows = Query(
      kEncryption, "select protectionstatus from Win32_EncryptableVolume where DriveLetter = 'c:'");
  ASSERT_THAT(rows, testing::IsOk());
  ASSERT_EQ(rows->size(), 1u);
  ASSERT_EQ(rows->front().properties.size(), 1u);
  EXPECT_EQ(rows->front().properties[0].name, "ProtectionStatus");
  EXPECT_EQ(std::get<std::int64_t>(rows->front().properties[0].value), 1);

  rows = Query(kEncryption, "SELECT * FROM Win32_EncryptableVolume");
  ASSERT_THAT(rows, testing::IsOk());
  ASSERT_EQ(rows->size(), 2u);
  // A volume mounted only on a folder has no drive letter.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*(*rows)[1].Find("DriveLetter")));
}

TEST_F(WmiTest, DiskDrivesWithTheirSerialNumbers) {
  Result<std::vector<WmiObject>> rows =
      Query("\\\\.\\root\\cimv2", "SELECT DeviceID, SerialNumber, Partitions FROM Win32_DiskDrive");
  ASSERT_THAT(rows, testing::IsOk());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(Text((*rows)[1], "DeviceID"), "\\\\.\\PHYSICALDRIVE1");
  EXPECT_EQ(Text((*rows)[1], "SerialNumber"), " SERIAL-1 ");
  EXPECT_EQ(std::get<std::int64_t>(*(*rows)[1].Find("Partitions")), 2);
  EXPECT_EQ(std::get<std::int64_t>(*(*rows)[0].Find("Partitions")), 0);
}

TEST_F(WmiTest, MissingEncryptionNamespace) {
  ASSERT_TRUE(emulated::UpdateStorageState([](emulated::StorageState& state) {
                state.volume_encryption = false;
                return Error();
              }).ok());
  Result<std::vector<WmiObject>> rows =
      Query(kEncryption, "SELECT ProtectionStatus FROM Win32_EncryptableVolume");
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error().SystemCode(), kWbemInvalidNamespace);
}

TEST_F(WmiTest, BadRequestsCarryWmiCodes) {
  const struct {
    std::string wmi_namespace;
    std::string query;
    int code;
  } cases[] = {
      {"root\\Nowhere", "SELECT * FROM Win32_OperatingSystem", kWbemInvalidNamespace},
      {kCimv2, "SELECT * FROM Win32_Nothing", kWbemInvalidClass},
      {kCimv2, "SELECT * FROM Win32_EncryptableVolume", kWbemInvalidClass},
      {kCimv2, "SELECT Colour FROM Win32_OperatingSystem", kWbemInvalidQuery},
      {kCimv2, "SELECT Caption FROM Win32_OperatingSystem WHERE Colour = 1", kWbemInvalidQuery},
      {kCimv2, "SELECT Caption Win32_OperatingSystem", kWbemInvalidQuery},
      {kCimv2, "SELECT Caption FROM Win32_OperatingSystem WHERE Caption = 'open",
       kWbemInvalidQuery},
      {kCimv2, "SELECT Caption FROM Win32_OperatingSystem trailing", kWbemInvalidQuery},
      {kCimv2, "DELETE FROM Win32_OperatingSystem", kWbemInvalidQuery},
  };
  for (const auto& c : cases) {
    Result<std::vector<WmiObject>> rows = Query(c.wmi_namespace, c.query);
    ASSERT_FALSE(rows.ok()) << c.query;
    EXPECT_EQ(rows.error().SystemCode(), c.code) << c.query;
  }
}

TEST_F(WmiTest, WhereMatchesTextsWithEscapesAndNumbers) {
  Result<std::vector<WmiObject>> rows = Query(
      kCimv2,
      "SELECT SerialNumber FROM Win32_DiskDrive WHERE DeviceID = '\\\\\\\\.\\\\PHYSICALDRIVE0'");
  ASSERT_THAT(rows, testing::IsOk());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(Text(rows->front(), "SerialNumber"), "SERIAL-0");

  rows = Query(kCimv2, "SELECT DeviceID FROM Win32_DiskDrive WHERE Size = 2000");
  ASSERT_THAT(rows, testing::IsOk());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(Text(rows->front(), "DeviceID"), "\\\\.\\PHYSICALDRIVE1");
}

}  // namespace
}  // namespace corvqxia::platform
