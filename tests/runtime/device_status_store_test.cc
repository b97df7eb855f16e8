#include "lib/runtime/device_status_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/temp_machine_root.h"

namespace corvqxia::runtime {
namespace {

using testing::TempMachineRoot;

TEST(DeviceStatusTest, IsInitUntilLoaded) {
  TempMachineRoot machine;
  machine.WriteDataFile(kDeviceStatusFile, "approved");
  DeviceStatus status;
  EXPECT_EQ(status.GetDeviceStatus(), "init");
  ASSERT_TRUE(status.ReloadDeviceStatus().ok());
  EXPECT_EQ(status.GetDeviceStatus(), "approved");
}

TEST(DeviceStatusTest, StatusWithLineEndIsAStatusOfItsOwn) {
  TempMachineRoot machine;
  machine.WriteDataFile(kDeviceStatusFile, "approved\r\n");
  DeviceStatus status;
  ASSERT_TRUE(status.ReloadDeviceStatus().ok());
  EXPECT_EQ(status.GetDeviceStatus(), "approved\r\n");
  EXPECT_NE(status.GetDeviceStatus(), kStatusApproved);
}

TEST(DeviceStatusTest, MissingFileFailsAndKeepsTheValue) {
  TempMachineRoot machine;
  DeviceStatus status;
  EXPECT_FALSE(status.ReloadDeviceStatus().ok());
  EXPECT_EQ(status.GetDeviceStatus(), "init");
}

TEST(DeviceStatusTest, SetWritesExactBytesPrivatelyThenTheMemory) {
  TempMachineRoot machine;
  DeviceStatus status;
  ASSERT_TRUE(status.SetDeviceStatus(kStatusRebootNeeded).ok());
  EXPECT_EQ(status.GetDeviceStatus(), "reboot_needed");
  EXPECT_EQ(machine.ReadDataFile(kDeviceStatusFile), "reboot_needed");
  struct stat info {};
  ASSERT_EQ(stat(machine.DataPath(kDeviceStatusFile).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(DeviceStatusTest, FailedWriteKeepsTheMemory) {
  TempMachineRoot machine;
  DeviceStatus status;
  ASSERT_TRUE(status.SetDeviceStatus(kStatusStaged).ok());
  std::filesystem::remove(machine.DataPath(kDeviceStatusFile));
  std::filesystem::create_directory(machine.DataPath(kDeviceStatusFile));
  EXPECT_FALSE(status.SetDeviceStatus(kStatusApproved).ok());
  EXPECT_EQ(status.GetDeviceStatus(), "staged");
}

}  // namespace
}  // namespace corvqxia::runtime
