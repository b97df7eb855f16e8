#include "lib/platform/emulated/machine_init.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "lib/platform/emulated/computer_name.h"
#include "lib/platform/emulated/firmware_state.h"
#include "lib/platform/emulated/os_state.h"
#include "lib/platform/emulated/storage_state.h"
#include "lib/platform/file.h"
#include "lib/platform/linux/host_facts.h"
#include "lib/platform/machine.h"
#include "lib/platform/registry.h"
#include "lib/platform/volumes.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/result_matchers.h"

namespace corvqxia::platform::emulated {
namespace {

using Snapshot = std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>>;

// Every file under `folder` with its content and modification time.
Snapshot Files(const std::string& folder) {
  Snapshot files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    files[entry.path().string()] = {*ReadFile(entry.path().string()), entry.last_write_time()};
  }
  return files;
}

TEST(MachineInitTest, MakesACompleteMachine) {
  TempMachineRoot root;
  ASSERT_THAT(InitMachine(), testing::IsOk());

  EXPECT_TRUE(IsDirectory(root.Join("ProgramData")));
  Result<std::u16string> name = GetComputerNameEx(ComputerNameFormat::kDnsHostname);
  ASSERT_THAT(name, testing::IsOk());
  EXPECT_FALSE(name->empty());

  Result<OsState> os = ReadOsState();
  ASSERT_THAT(os, testing::IsOk());
  EXPECT_EQ(os->caption, kDefaultOsCaption);

  Result<std::unique_ptr<RegistryKey>> key =
      OpenRegistryKey(RegistryRoot::kLocalMachine, "SOFTWARE\\Microsoft\\Cryptography", kKeyRead);
  ASSERT_THAT(key, testing::IsOk());
  Result<RegistryString> guid = (*key)->GetStringValue("MachineGuid");
  ASSERT_THAT(guid, testing::IsOk());
  const std::regex guid_form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(guid->value, guid_form)) << guid->value;

  Result<StorageState> storage = ReadStorageState();
  ASSERT_THAT(storage, testing::IsOk());
  ASSERT_EQ(storage->disks.size(), 1u);
  ASSERT_EQ(storage->volumes.size(), 1u);
  EXPECT_FALSE(storage->disks[0].serial_number.empty());
  if (std::optional<std::string> host_serial = HostDiskSerial(root.path())) {
    EXPECT_EQ(storage->disks[0].serial_number, *host_serial);
  }
  const EmulatedVolume& volume = storage->volumes[0];
  EXPECT_TRUE(std::regex_match(volume.name, std::regex(R"(\\\\\?\\Volume\{[0-9a-f-]{36}\}\\)")))
      << volume.name;
  EXPECT_EQ(volume.mount_points, std::vector<std::string>{"C:\\"});
  ASSERT_EQ(volume.disk_extents.size(), 1u);
  EXPECT_EQ(volume.disk_extents[0].disk_number, 0u);
  EXPECT_TRUE(storage->volume_encryption);
  EXPECT_EQ(volume.protection_status, 0u);

  Result<std::optional<std::vector<std::uint8_t>>> firmware = ReadFirmwareTable();
  ASSERT_THAT(firmware, testing::IsOk());
  ASSERT_TRUE(firmware->has_value());
  Result<std::optional<std::vector<std::uint8_t>>> host = HostFirmwareTable();
  ASSERT_THAT(host, testing::IsOk());
  EXPECT_EQ(std::filesystem::exists(FirmwareTablePath()), !host->has_value());
}

TEST(MachineInitTest, SecondInitChangesNothing) {
  TempMachineRoot root;
  ASSERT_THAT(InitMachine(), testing::IsOk());
  const Snapshot before = Files(root.path());
  ASSERT_THAT(InitMachine(), testing::IsOk());
  EXPECT_EQ(Files(root.path()), before);
}

TEST(MachineInitTest, FactsAlreadyThereStay) {
  TempMachineRoot root;
  ASSERT_THAT(SetComputerNames({"KEPT", "kept"}), testing::IsOk());
  ASSERT_TRUE(UpdateOsState([](OsState& os) {
                os.windows_directory = "D:\\Windows";
                return Error();
              }).ok());
  const std::array<std::uint8_t, 16> uuid{1, 2, 3};
  ASSERT_TRUE(UpdateFirmwareTable([&](std::vector<std::uint8_t>& table) {
                table = SynthesiseFirmwareTable(uuid, "KEPT-SERIAL");
                return Error();
              }).ok());
  const std::string firmware = *ReadFile(FirmwareTablePath());

  ASSERT_THAT(InitMachine(), testing::IsOk());
  EXPECT_EQ(*ReadFile(FirmwareTablePath()), firmware);
  Result<std::u16string> name = GetComputerNameEx(ComputerNameFormat::kNetBios);
  ASSERT_THAT(name, testing::IsOk());
  EXPECT_EQ(*name, u"KEPT");
  // The system volume is mounted at the root of the machine's own system drive.
  Result<StorageState> storage = ReadStorageState();
  ASSERT_THAT(storage, testing::IsOk());
  ASSERT_EQ(storage->volumes.size(), 1u);
  EXPECT_EQ(storage->volumes[0].mount_points, std::vector<std::string>{"D:\\"});
}

}  // namespace
}  // namespace corvqxia::platform::emulated
