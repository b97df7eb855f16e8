#include <gtest/gtest.h>

#include <string>

#include "lib/platform/emulated/os_state.h"
#include "lib/platform/emulated/storage_state.h"
#include "lib/platform/file.h"
#include "lib/platform/windows_error.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/result_matchers.h"

namespace corvqxia::platform::emulated {
namespace {

void WriteState(const TempMachineRoot& root, const std::string& name, const std::string& json) {
  ASSERT_THAT(CreateDirectories(root.Join("Windows/System32/config")), testing::IsOk());
  ASSERT_THAT(WriteFileAtomically(root.Join("Windows/System32/config/" + name), json, 0644),
              testing::IsOk());
}

TEST(EmulatedStateTest, StorageRoundTrip) {
  TempMachineRoot root;
  StorageState written;
  written.volume_encryption = false;
  written.disks = {{3, "S3", "Model", 1ULL << 40}};
  EmulatedVolume volume;
  volume.name = "\\\\?\\Volume{x}\\";
  volume.mount_points = {"C:\\", "C:\\mnt\\"};
  volume.host_folder = "sub";
  volume.disk_extents = {{3, 1 << 20, 1LL << 39}};
  volume.protection_status = 2;
  written.volumes = {volume};
  ASSERT_TRUE(UpdateStorageState([&](StorageState& state) {
                state = written;
                return Error();
              }).ok());

  Result<StorageState> read = ReadStorageState();
  ASSERT_THAT(read, testing::IsOk());
  EXPECT_FALSE(read->volume_encryption);
  ASSERT_EQ(read->disks.size(), 1u);
  EXPECT_EQ(read->disks[0].serial_number, "S3");
  EXPECT_EQ(read->disks[0].size, 1ULL << 40);
  ASSERT_EQ(read->volumes.size(), 1u);
  EXPECT_EQ(read->volumes[0].mount_points, volume.mount_points);
  EXPECT_EQ(read->volumes[0].host_folder, "sub");
  EXPECT_EQ(read->volumes[0].protection_status, 2u);
  ASSERT_EQ(read->volumes[0].disk_extents.size(), 1u);
  EXPECT_EQ(read->volumes[0].disk_extents[0].extent_length, 1LL << 39);
}

TEST(EmulatedStateTest, MissingFilesMeanDefaults) {
  TempMachineRoot root;
  Result<StorageState> storage = ReadStorageState();
  ASSERT_THAT(storage, testing::IsOk());
  EXPECT_TRUE(storage->volume_encryption);
  EXPECT_TRUE(storage->volumes.empty());
  WriteState(root, kOsStateFile, R"({"caption": "Only the caption"})");
  Result<OsState> os = ReadOsState();
  ASSERT_THAT(os, testing::IsOk());
  EXPECT_EQ(os->caption, "Only the caption");
  EXPECT_EQ(os->version, kDefaultOsVersion);
  EXPECT_EQ(SystemDrive(*os), "C:");
}

TEST(EmulatedStateTest, MalformedStateIsAnErrorNamingTheField) {
  const struct {
    std::string file;
    std::string json;
    std::string error;
  } cases[] = {
      {kStorageStateFile, "[]", "storage.json does not hold a JSON object"},
      {kStorageStateFile, R"({"volume_encryption": 1})",
       "storage.json: \"volume_encryption\" is not true or false"},
      {kStorageStateFile, R"({"volumes": [{"name": 5}]})", "storage.json: \"name\" is not a text"},
      {kStorageStateFile, R"({"volumes": [{"protection_status": -1}]})",
       "storage.json: \"protection_status\" is not a whole number of 0 or more"},
      {kStorageStateFile, R"({"disks": [{"number": 4294967296}]})",
       "storage.json: \"number\" is out of range"},
      {kStorageStateFile, R"({"volumes": [{"mount_points": [1]}]})",
       "storage.json: an entry of \"mount_points\" is not a text"},
      {kOsStateFile, R"({"version": 10})", "os.json: \"version\" is not a text"},
  };
  for (const auto& c : cases) {
    TempMachineRoot root;
    WriteState(root, c.file, c.json);
    const Error error = c.file == kOsStateFile ? ReadOsState().error() : ReadStorageState().error();
    EXPECT_EQ(error.Message(), c.error) << c.json;
    EXPECT_EQ(error.SystemCode(), kErrorFileCorrupt) << c.json;
  }
}

}  // namespace
}  // namespace corvqxia::platform::emulated
