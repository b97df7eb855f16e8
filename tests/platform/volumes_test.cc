#include "lib/platform/volumes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "lib/platform/emulated/storage_state.h"
#include "lib/platform/file.h"
#include "lib/platform/windows_error.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/result_matchers.h"

namespace corvqxia::platform {
namespace {

const std::string kSystem = "\\\\?\\Volume{aaaaaaaa-0000-0000-0000-000000000000}\\";
const std::string kData = "\\\\?\\Volume{bbbbbbbb-0000-0000-0000-000000000000}\\";
const std::string kUnmounted = "\\\\?\\Volume{cccccccc-0000-0000-0000-000000000000}\\";

class VolumesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_THAT(CreateDirectories(root_.Join("data-disk")), testing::IsOk());
    ASSERT_TRUE(emulated::UpdateStorageState([](emulated::StorageState& state) {
                  emulated::EmulatedVolume system;
                  system.name = kSystem;
                  system.mount_points = {"C:\\"};
                  system.disk_extents = {{0, 1048576, 4096}};
                  emulated::EmulatedVolume data;
                  data.name = kData;
                  data.mount_points = {"C:\\Data\\", "E:\\"};
                  data.host_folder = "data-disk";
                  data.disk_extents = {{1, 0, 100}, {2, 0, 200}};
                  emulated::EmulatedVolume unmounted;
                  unmounted.name = kUnmounted;
                  unmounted.host_folder = "missing";
                  state.volumes = {system, data, unmounted};
                  return Error();
                }).ok());
  }

  TempMachineRoot root_;
};

TEST_F(VolumesTest, SearchGivesTheVolumesInOrderThenNoMoreFiles) {
  Result<std::unique_ptr<VolumeSearch>> search = OpenVolumeSearch();
  ASSERT_THAT(search, testing::IsOk());
  for (const std::string& expected : {kSystem, kData, kUnmounted}) {
    Result<std::string> name = (*search)->Next(50);
    ASSERT_THAT(name, testing::IsOk());
    EXPECT_EQ(*name, expected);
  }
  Result<std::string> end = (*search)->Next(50);
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error().SystemCode(), kErrorNoMoreFiles);
}

TEST_F(VolumesTest, NameMustFitTheBufferWithItsZero) {
  Result<std::unique_ptr<VolumeSearch>> search = OpenVolumeSearch();
  ASSERT_THAT(search, testing::IsOk());
  Result<std::string> name = (*search)->Next(kSystem.size());
  ASSERT_FALSE(name.ok());
  EXPECT_EQ(name.error().SystemCode(), kErrorFilenameExcedRange);
  // The walk goes on with the next volume.
  name = (*search)->Next(kData.size() + 1);
  ASSERT_THAT(name, testing::IsOk());
  EXPECT_EQ(*name, kData);
}

TEST_F(VolumesTest, MountPointsInOrderWithinTheBuffer) {
  Result<std::vector<std::string>> mount_points = VolumeMountPoints(kData, 1024);
  ASSERT_THAT(mount_points, testing::IsOk());
  EXPECT_EQ(*mount_points, (std::vector<std::string>{"C:\\Data\\", "E:\\"}));
  // "C:\Data\" and "E:\" with their zeros and the final zero: 14 characters.
  EXPECT_THAT(VolumeMountPoints(kData, 14), testing::IsOk());
  EXPECT_EQ(VolumeMountPoints(kData, 13).error().SystemCode(), kErrorMoreData);

  Result<std::vector<std::string>> none = VolumeMountPoints(kUnmounted, 1024);
  ASSERT_THAT(none, testing::IsOk());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(VolumeMountPoints("\\\\?\\Volume{dddd}\\", 1024).error().SystemCode(),
            kErrorFileNotFound);
}

TEST_F(VolumesTest, FreeSpaceOfTheVolumeWithTheLongestMountPoint) {
  Result<DiskSpace> system = DiskFreeSpace("C:\\");
  ASSERT_THAT(system, testing::IsOk());
  const std::filesystem::space_info space = std::filesystem::space(root_.path());
  EXPECT_EQ(system->total_bytes, space.capacity);
  EXPECT_LE(system->total_free_bytes, system->total_bytes);
  EXPECT_LE(system->free_bytes_available, system->total_free_bytes);

  EXPECT_THAT(DiskFreeSpace("c:\\data"), testing::IsOk());
  EXPECT_THAT(DiskFreeSpace("E:\\sub\\folder\\"), testing::IsOk());
  EXPECT_EQ(DiskFreeSpace("F:\\").error().SystemCode(), kErrorPathNotFound);

  ASSERT_THAT(RemoveAll(root_.Join("data-disk")), testing::IsOk());
  EXPECT_THAT(DiskFreeSpace("C:\\Windows"), testing::IsOk());
  EXPECT_FALSE(DiskFreeSpace("C:\\Data\\").ok());
}

TEST_F(VolumesTest, DiskExtentsByDriveOrVolumeName) {
  const struct {
    std::string path;
    std::uint32_t first_disk;
  } cases[] = {
      {"\\\\?\\C:", 0},
      {"\\\\.\\c:", 0},
      {"\\\\.\\E:\\", 1},
      {kData, 1},
      {kData.substr(0, kData.size() - 1), 1},
  };
  for (const auto& c : cases) {
    Result<std::vector<DiskExtent>> extents = VolumeDiskExtents(c.path);
    ASSERT_TRUE(extents.ok()) << c.path << ": " << extents.error().Message();
    ASSERT_FALSE(extents->empty()) << c.path;
    EXPECT_EQ(extents->front().disk_number, c.first_disk) << c.path;
  }
  EXPECT_EQ(VolumeDiskExtents("\\\\?\\Z:").error().SystemCode(), kErrorFileNotFound);
}

TEST(VolumesWithoutStateTest, MachineWithoutStorageHasNoVolumes) {
  TempMachineRoot root;
  Result<std::unique_ptr<VolumeSearch>> search = OpenVolumeSearch();
  ASSERT_THAT(search, testing::IsOk());
  EXPECT_EQ((*search)->Next(50).error().SystemCode(), kErrorNoMoreFiles);
}

}  // namespace
}  // namespace corvqxia::platform
