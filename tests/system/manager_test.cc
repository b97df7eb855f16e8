// The probes against emulated machines made in each test.

#include "lib/system/manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "lib/platform/emulated/computer_name.h"
#include "lib/platform/emulated/firmware_state.h"
#include "lib/platform/emulated/machine_init.h"
#include "lib/platform/emulated/os_state.h"
#include "lib/platform/emulated/registry_state.h"
#include "lib/platform/emulated/state_store.h"
#include "lib/platform/emulated/storage_state.h"
#include "lib/platform/file.h"
#include "lib/platform/windows_error.h"
#include "tests/support/log_capture.h"
#include "tests/support/native_machine.h"
#include "tests/support/temp_machine_root.h"
#include "tools/machine/firmware_edit.h"

namespace corvqxia::system {
namespace {

namespace emulated = platform::emulated;
using Rows = std::vector<platform::WmiObject>;

constexpr std::array<std::uint8_t, 16> kUuidBytes = {
    0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

std::string VolumeName(const std::string& guid) { return "\\\\?\\Volume{" + guid + "}\\"; }

const std::string kGuidA = "aaaaaaaa-1111-4111-8111-aaaaaaaaaaaa";
const std::string kGuidB = "bbbbbbbb-2222-4222-8222-bbbbbbbbbbbb";
const std::string kVolumeA = VolumeName(kGuidA);
const std::string kVolumeB = VolumeName(kGuidB);
const std::string kShortVolume = "\\\\?\\Volume{short}\\";

emulated::EmulatedVolume Volume(std::string name, std::vector<std::string> mount_points,
                                std::string host_folder = "") {
  emulated::EmulatedVolume volume;
  volume.name = std::move(name);
  volume.mount_points = std::move(mount_points);
  volume.host_folder = std::move(host_folder);
  return volume;
}

void SetVolumes(std::vector<emulated::EmulatedVolume> volumes, bool volume_encryption = true) {
  ASSERT_TRUE(emulated::UpdateStorageState([&](emulated::StorageState& state) {
                state.volumes = volumes;
                state.volume_encryption = volume_encryption;
                return Error();
              }).ok());
}

void WriteFirmwareFile(const std::vector<std::uint8_t>& bytes) {
  const std::string path = emulated::FirmwareTablePath();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

class ManagerTest : public ::testing::Test {
 protected:
  testing::TempMachineRoot root_;
  testing::LogCapture log_{root_};
  const Manager manager_;
};

// ---- the system volume ----

struct VolumeCase {
  std::string name;
  std::vector<emulated::EmulatedVolume> volumes;
  std::string uuid;  // empty: GetSystemVolumeUuid fails with `uuid_error`
  std::string uuid_error;
  bool storage_found;            // StorageInfo measures a volume
  std::vector<std::string> log;  // error lines
};

void PrintTo(const VolumeCase& c, std::ostream* out) { *out << c.name; }

class SystemVolumeTest : public ::testing::TestWithParam<VolumeCase> {
 protected:
  testing::TempMachineRoot root_;
  testing::LogCapture log_{root_};
  const Manager manager_;
};

TEST_P(SystemVolumeTest, FirstVolumeMountedOnTheSystemDriveIsTheSystemVolume) {
  const VolumeCase& c = GetParam();
  SetVolumes(c.volumes);

  Result<std::string> uuid = manager_.GetSystemVolumeUuid();
  if (c.uuid.empty()) {
    ASSERT_FALSE(uuid.ok());
    EXPECT_EQ(uuid.error().Message(), c.uuid_error);
  } else {
    ASSERT_TRUE(uuid.ok()) << uuid.error().Message();
    EXPECT_EQ(*uuid, c.uuid);
  }

  Result<storageInfo> storage = manager_.StorageInfo();
  ASSERT_TRUE(storage.ok()) << storage.error().Message();
  if (c.storage_found) {
    const std::filesystem::space_info space = std::filesystem::space(root_.root());
    EXPECT_EQ(storage->Total, static_cast<std::int64_t>(space.capacity));
    EXPECT_GT(storage->Usage, 0);
    EXPECT_LE(storage->Usage, storage->Total);
  } else {
    EXPECT_EQ(storage->Total, 0);
    EXPECT_EQ(storage->Usage, 0);
  }
  for (const std::string& line : c.log) EXPECT_TRUE(log_.Logged("error", line)) << log_.Log();
}

std::vector<std::string> ManyMountPoints() {
  std::vector<std::string> mount_points;
  for (int i = 0; i < 50; ++i)
    mount_points.push_back("E:\\mounts\\folder-number-" + std::to_string(i) + "\\");
  return mount_points;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SystemVolumeTest,
    ::testing::Values(
        VolumeCase{"Alone", {Volume(kVolumeA, {"C:\\"})}, kGuidA, "", true, {}},
        VolumeCase{"FolderMountPointEnumeratedFirst",
                   {Volume(kVolumeB, {"C:\\mnt\\data\\"}), Volume(kVolumeA, {"C:\\"})},
                   kGuidB,
                   "",
                   true,
                   {}},
        VolumeCase{"OtherDrivesAndUnmountedVolumesPassedOver",
                   {Volume(kVolumeB, {"D:\\", "C:\\d\\"}), Volume(kShortVolume, {}),
                    Volume(kVolumeA, {"C:\\", "E:\\"})},
                   kGuidA,
                   "",
                   true,
                   {}},
        VolumeCase{"ShortNameLoggedAndPassedOver",
                   {Volume(kShortVolume, {"C:\\"}), Volume(kVolumeA, {"C:\\x\\"})},
                   kGuidA,
                   "",
                   true,
                   {"DeviceID length is not 49 '" + kShortVolume + "'"}},
        VolumeCase{"UnreadableMountPointsLoggedAndPassedOver",
                   {Volume(kVolumeB, ManyMountPoints()), Volume(kVolumeA, {"C:\\"})},
                   kGuidA,
                   "",
                   true,
                   {"getVolumeMountPoint 'GetVolumePathNamesForVolumeName " + kVolumeB +
                    ": More data is available.'"}},
        VolumeCase{"UnmeasurableVolumeLoggedAndTheWalkGoesOn",
                   {Volume(kVolumeB, {"C:\\gone\\"}, "no-such-folder"), Volume(kVolumeA, {"C:\\"})},
                   kGuidB,
                   "",
                   true,
                   {}},
        VolumeCase{"NoSystemVolume",
                   {Volume(kVolumeB, {"D:\\"})},
                   "",
                   "cannot find system volume 'C:'",
                   false,
                   {}},
        VolumeCase{"NoVolumes", {}, "", "cannot find system volume 'C:'", false, {}}),
    [](const ::testing::TestParamInfo<VolumeCase>& info) { return info.param.name; });

TEST_F(ManagerTest, VolumeNameTooLongForTheBufferIsAnEnumerationError) {
  // A 50-character name does not fit the 50-character buffer with its terminating zero.
  const std::string too_long = kVolumeA + "x";
  SetVolumes({Volume(kVolumeA, {"C:\\"}), Volume(too_long, {"C:\\"})});
  // The walk stops at the system volume, before the name that does not fit.
  EXPECT_TRUE(manager_.StorageInfo().ok());
  EXPECT_TRUE(manager_.GetSystemVolumeUuid().ok());

  SetVolumes({Volume(too_long, {"C:\\"}), Volume(kVolumeA, {"C:\\"})});
  Result<storageInfo> storage = manager_.StorageInfo();
  ASSERT_FALSE(storage.ok());
  EXPECT_EQ(storage.error().SystemCode(), platform::kErrorFilenameExcedRange);
  Result<std::string> uuid = manager_.GetSystemVolumeUuid();
  ASSERT_FALSE(uuid.ok());
  EXPECT_EQ(uuid.error().Message(),
            "enumVolume 'FindFirstVolume: The filename or extension is too long.'");
}

TEST_F(ManagerTest, UnmeasurableVolumeIsLogged) {
  SetVolumes({Volume(kVolumeB, {"C:\\gone\\"}, "no-such-folder"), Volume(kVolumeA, {"C:\\"})});
  ASSERT_TRUE(manager_.StorageInfo().ok());
  const std::string missing = platform::JoinPath(root_.root(), "no-such-folder");
  EXPECT_TRUE(log_.Logged(
      "error", "GetDiskFreeSpaceEx 'statvfs " + missing + ": No such file or directory'"))
      << log_.Log();
}

TEST_F(ManagerTest, SystemDriveComesFromTheWindowsFolder) {
  ASSERT_TRUE(emulated::UpdateOsState([](emulated::OsState& os) {
                os.windows_directory = "D:\\Windows";
                return Error();
              }).ok());
  SetVolumes({Volume(kVolumeA, {"C:\\"}), Volume(kVolumeB, {"D:\\"})});
  Result<std::string> uuid = manager_.GetSystemVolumeUuid();
  ASSERT_TRUE(uuid.ok()) << uuid.error().Message();
  EXPECT_EQ(*uuid, kGuidB);
}

TEST_F(ManagerTest, WindowsFolderShorterThanADriveMeansC) {
  ASSERT_TRUE(emulated::UpdateOsState([](emulated::OsState& os) {
                os.windows_directory = "W";
                return Error();
              }).ok());
  SetVolumes({Volume(kVolumeB, {"D:\\"}), Volume(kVolumeA, {"C:\\"})});
  Result<std::string> uuid = manager_.GetSystemVolumeUuid();
  ASSERT_TRUE(uuid.ok()) << uuid.error().Message();
  EXPECT_EQ(*uuid, kGuidA);
}

TEST_F(ManagerTest, UnreadableWindowsFolderStopsTheDriveProbes) {
  std::filesystem::create_directories(emulated::StateFolder());
  std::ofstream(platform::JoinPath(emulated::StateFolder(), emulated::kOsStateFile)) << "[1]";
  SetVolumes({Volume(kVolumeA, {"C:\\"})});
  EXPECT_FALSE(manager_.GetSystemVolumeUuid().ok());
  EXPECT_FALSE(manager_.StorageInfo().ok());
  EXPECT_FALSE(manager_.IsDiskEncrypted().ok());
  EXPECT_TRUE(
      log_.Logged("error", "GetSystemWindowsDirectory: os.json does not hold a JSON object"))
      << log_.Log();
}

// ---- disk encryption ----

struct EncryptionCase {
  std::string name;
  std::vector<emulated::EmulatedVolume> volumes;
  bool volume_encryption;
  bool encrypted;
  bool no_data_logged;
};

emulated::EmulatedVolume Protected(std::string name, std::string mount_point,
                                   std::uint32_t status) {
  emulated::EmulatedVolume volume = Volume(std::move(name), {std::move(mount_point)});
  volume.protection_status = status;
  return volume;
}

void PrintTo(const EncryptionCase& c, std::ostream* out) { *out << c.name; }

class DiskEncryptionTest : public ::testing::TestWithParam<EncryptionCase> {
 protected:
  testing::TempMachineRoot root_;
  testing::LogCapture log_{root_};
  const Manager manager_;
};

TEST_P(DiskEncryptionTest, ProtectionOfTheSystemDriveCounts) {
  const EncryptionCase& c = GetParam();
  SetVolumes(c.volumes, c.volume_encryption);
  Result<bool> encrypted = manager_.IsDiskEncrypted();
  ASSERT_TRUE(encrypted.ok()) << encrypted.error().Message();
  EXPECT_EQ(*encrypted, c.encrypted);
  EXPECT_EQ(log_.Logged("info", "IsDiskEncrypted: no data"), c.no_data_logged) << log_.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiskEncryptionTest,
    ::testing::Values(
        EncryptionCase{"On", {Protected(kVolumeA, "C:\\", 1)}, true, true, false},
        EncryptionCase{"Off", {Protected(kVolumeA, "C:\\", 0)}, true, false, false},
        EncryptionCase{"Unknown", {Protected(kVolumeA, "C:\\", 2)}, true, false, false},
        EncryptionCase{"OtherDriveOn",
                       {Protected(kVolumeB, "D:\\", 1), Protected(kVolumeA, "c:\\", 0)},
                       true,
                       false,
                       false},
        EncryptionCase{"NamespaceMissing", {Protected(kVolumeA, "C:\\", 1)}, false, false, false},
        EncryptionCase{"NoVolumeOnTheDrive", {Protected(kVolumeB, "D:\\", 1)}, true, false, true}),
    [](const ::testing::TestParamInfo<EncryptionCase>& info) { return info.param.name; });

TEST_F(ManagerTest, OnlyTheMissingNamespaceIsNotAnError) {
  SetVolumes({Volume(kVolumeA, {"C:\\"})});
  const auto failing = [](int code) {
    return Manager(
        [code](const std::string&, const std::string&) -> Result<Rows> {
          return platform::WindowsError("query", code);
        },
        kWmiQueryLimit);
  };
  Result<bool> missing = failing(platform::kWbemInvalidNamespace).IsDiskEncrypted();
  ASSERT_TRUE(missing.ok()) << missing.error().Message();
  EXPECT_FALSE(*missing);
  Result<bool> other = failing(platform::kWbemInvalidClass).IsDiskEncrypted();
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().SystemCode(), platform::kWbemInvalidClass);
}

// ---- operating system ----

TEST_F(ManagerTest, OsInfoIsTheCaptionAndVersion) {
  ASSERT_TRUE(emulated::UpdateOsState([](emulated::OsState& os) {
                os.caption = "Test Windows Server";
                os.version = "10.0.20348";
                return Error();
              }).ok());
  Result<osInfo> os = manager_.OsInfo();
  ASSERT_TRUE(os.ok()) << os.error().Message();
  EXPECT_EQ(os->Name, "Test Windows Server");
  EXPECT_EQ(os->Version, "10.0.20348");
}

TEST_F(ManagerTest, OsInfoWithoutRowsIsEmptyAndLogged) {
  const Manager manager(
      [](const std::string&, const std::string&) -> Result<Rows> { return Rows(); },
      kWmiQueryLimit);
  Result<osInfo> os = manager.OsInfo();
  ASSERT_TRUE(os.ok()) << os.error().Message();
  EXPECT_EQ(os->Name, "");
  EXPECT_EQ(os->Version, "");
  EXPECT_TRUE(log_.Logged("error", "OsInfo: no data")) << log_.Log();
}

// ---- firmware ----

TEST_F(ManagerTest, HwIdInfoReadsTheMachineFirmware) {
  WriteFirmwareFile(emulated::SynthesiseFirmwareTable(kUuidBytes, "SN-0042"));
  Result<HardwareIdInfo> info = manager_.HwIdInfo();
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_EQ(info->SN, "SN-0042");
  EXPECT_EQ(info->Uuid, "33221100-5544-7766-8899-AABBCCDDEEFF");
}

TEST_F(ManagerTest, FirmwareChangesReadBack) {
  WriteFirmwareFile(emulated::SynthesiseFirmwareTable(kUuidBytes, "SN-0042"));
  const auto edit = [](const std::function<Error(std::vector<std::uint8_t>&)>& change) {
    ASSERT_TRUE(emulated::UpdateFirmwareTable(change).ok());
  };
  edit([](auto& table) {
    return tools::machine::SetFirmwareUuid(table, "4c4c4544-0042-3510-8052-b3c04f4e4d32");
  });
  edit([](auto& table) {
    return tools::machine::SetFirmwareSerialNumber(table, "A much longer serial");
  });
  Result<HardwareIdInfo> info = manager_.HwIdInfo();
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_EQ(info->Uuid, "4C4C4544-0042-3510-8052-B3C04F4E4D32");
  EXPECT_EQ(info->SN, "A much longer serial");

  // Before 2.6 the same bytes print in stored order.
  edit([](auto& table) { return tools::machine::SetSmbiosVersion(table, 2, 5); });
  info = manager_.HwIdInfo();
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_EQ(info->Uuid, "44454C4C-4200-1035-8052-B3C04F4E4D32");
  EXPECT_EQ(info->SN, "A much longer serial");

  edit([](auto& table) { return tools::machine::SetFirmwareUuid(table, "Not settable"); });
  edit([](auto& table) { return tools::machine::SetFirmwareSerialNumber(table, ""); });
  info = manager_.HwIdInfo();
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_EQ(info->Uuid, "Not settable");
  EXPECT_EQ(info->SN, "");
}

TEST_F(ManagerTest, FirmwareTableErrors) {
  const struct {
    std::vector<std::uint8_t> file;
    std::string error;
  } cases[] = {
      {{0, 3, 0, 0, 0}, "GetSystemFirmwareTable dry run: a table of 5 bytes has no header"},
      {{0, 3, 0, 0, 9, 0, 0, 0, 1, 2}, "GetSystemFirmwareTable: buffer too small(17 > 10)"},
  };
  for (const auto& c : cases) {
    WriteFirmwareFile(c.file);
    Result<HardwareIdInfo> info = manager_.HwIdInfo();
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error().Message(), c.error);
  }
}

TEST_F(ManagerTest, MachineWithoutFirmwareTable) {
  Result<std::optional<std::vector<std::uint8_t>>> table = emulated::ReadFirmwareTable();
  ASSERT_TRUE(table.ok()) << table.error().Message();
  if (table->has_value()) GTEST_SKIP() << "the host has SMBIOS tables";
  Result<HardwareIdInfo> info = manager_.HwIdInfo();
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().Message(),
            "GetSystemFirmwareTable dry run: RSMB firmware table: Element not found.");
  EXPECT_EQ(info.error().SystemCode(), platform::kErrorNotFound);
}

// ---- processor, memory, start, names ----

TEST_F(ManagerTest, CpuInfoCountsTheHostProcessors) {
  ASSERT_TRUE(emulated::SetRegistryValue(
                  "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", "ProcessorNameString",
                  {"Test CPU @ 3.00GHz", platform::RegistryValueType::kString})
                  .ok());
  Result<cpuInfo> cpu = manager_.CpuInfo();
  ASSERT_TRUE(cpu.ok()) << cpu.error().Message();
  EXPECT_EQ(cpu->Name, "Test CPU @ 3.00GHz");
  EXPECT_GE(cpu->PhysicalCores, 1u);
  EXPECT_GE(cpu->LogicalCores, cpu->PhysicalCores);
  EXPECT_EQ(cpu->LogicalCores, static_cast<std::uint32_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
}

TEST_F(ManagerTest, CpuNameComesFromTheHost) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  std::string model;
  while (model.empty() && std::getline(cpuinfo, line)) {
    std::smatch match;
    if (std::regex_match(line, match, std::regex(R"(model name\s*:\s*(.*))"))) model = match[1];
  }
  if (model.empty()) GTEST_SKIP() << "the host's /proc/cpuinfo names no model";
  Result<cpuInfo> cpu = manager_.CpuInfo();
  ASSERT_TRUE(cpu.ok()) << cpu.error().Message();
  EXPECT_EQ(cpu->Name, model);
}

TEST_F(ManagerTest, MemoryIsTheHostsPhysicalMemory) {
  Result<std::uint64_t> memory = manager_.Memory();
  ASSERT_TRUE(memory.ok()) << memory.error().Message();
  EXPECT_EQ(*memory, static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                         static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
}

TEST_F(ManagerTest, UptimeIsTheStartTimeAndStaysPut) {
  Result<std::uint64_t> first = manager_.Uptime();
  Result<std::uint64_t> second = manager_.Uptime();
  ASSERT_TRUE(first.ok()) << first.error().Message();
  ASSERT_TRUE(second.ok()) << second.error().Message();
  const auto distance = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; };
  EXPECT_LE(distance(*first, *second), 1u);

  std::ifstream stat("/proc/stat");
  std::string key;
  std::uint64_t boot_time = 0;
  while (stat >> key) {
    if (key == "btime" && stat >> boot_time) break;
  }
  ASSERT_NE(boot_time, 0u);
  EXPECT_LE(distance(*first, boot_time), 2u);
}

TEST_F(ManagerTest, HostnameIsThePhysicalDnsName) {
  ASSERT_TRUE(emulated::SetComputerNames({"BENCH-07", "bench-07"}).ok());
  Result<std::string> name = manager_.Hostname();
  ASSERT_TRUE(name.ok()) << name.error().Message();
  EXPECT_EQ(*name, "bench-07");
  EXPECT_EQ(manager_.Platform(), "Windows");
}

TEST_F(ManagerTest, PrimaryIpOfTheHostIsAnIpv4AddressOrNothing) {
  Result<std::string> ip = manager_.PrimaryIP();
  ASSERT_TRUE(ip.ok()) << ip.error().Message();
  if (ip->empty()) return;
  EXPECT_TRUE(std::regex_match(*ip, std::regex(R"(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})"))) << *ip;
  EXPECT_FALSE(ip->starts_with("127.")) << *ip;
}

// ---- a whole machine ----

TEST_F(ManagerTest, InitialisedMachineAnswersEveryProbe) {
  ASSERT_TRUE(emulated::InitMachine().ok());
  EXPECT_TRUE(manager_.Hostname().ok());
  EXPECT_TRUE(manager_.CpuInfo().ok());
  EXPECT_TRUE(manager_.Memory().ok());
  EXPECT_TRUE(manager_.Uptime().ok());
  EXPECT_TRUE(manager_.PrimaryIP().ok());
  Result<HardwareIdInfo> id = manager_.HwIdInfo();
  ASSERT_TRUE(id.ok()) << id.error().Message();
  EXPECT_FALSE(id->SN.empty());
  EXPECT_EQ(id->Uuid.size(), 36u);
  Result<osInfo> os = manager_.OsInfo();
  ASSERT_TRUE(os.ok()) << os.error().Message();
  EXPECT_EQ(os->Name, emulated::kDefaultOsCaption);
  Result<storageInfo> storage = manager_.StorageInfo();
  ASSERT_TRUE(storage.ok()) << storage.error().Message();
  EXPECT_GT(storage->Total, 0);
  Result<bool> encrypted = manager_.IsDiskEncrypted();
  ASSERT_TRUE(encrypted.ok()) << encrypted.error().Message();
  EXPECT_FALSE(*encrypted);
  Result<std::string> volume = manager_.GetSystemVolumeUuid();
  ASSERT_TRUE(volume.ok()) << volume.error().Message();
  EXPECT_TRUE(std::regex_match(*volume, std::regex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}")))
      << *volume;
  EXPECT_EQ(log_.Log().find("level=error"), std::string::npos) << log_.Log();
}

// The native machine of the computer running the test: whatever the computer (with or without
// firmware tables, a readable root device or udev), every probe answers, well formed.
TEST_F(ManagerTest, NativeMachineOfThisComputerAnswersEveryProbe) {
  testing::NativeMachine native;
  const std::regex uuid("[0-9a-fA-F]{8}(-[0-9a-fA-F]{4}){3}-[0-9a-fA-F]{12}");
  EXPECT_EQ(manager_.Platform(), "Linux");
  Result<std::string> name = manager_.Hostname();
  ASSERT_TRUE(name.ok()) << name.error().Message();
  EXPECT_FALSE(name->empty());
  Result<cpuInfo> cpu = manager_.CpuInfo();
  ASSERT_TRUE(cpu.ok()) << cpu.error().Message();
  EXPECT_GT(cpu->LogicalCores, 0u);
  Result<HardwareIdInfo> id = manager_.HwIdInfo();
  ASSERT_TRUE(id.ok()) << id.error().Message();
  EXPECT_TRUE(std::regex_match(id->Uuid, uuid)) << id->Uuid;
  Result<osInfo> os = manager_.OsInfo();
  ASSERT_TRUE(os.ok()) << os.error().Message();
  EXPECT_FALSE(os->Name.empty());
  Result<storageInfo> storage = manager_.StorageInfo();
  ASSERT_TRUE(storage.ok()) << storage.error().Message();
  EXPECT_GT(storage->Total, 0);
  EXPECT_GE(storage->Usage, 0);
  EXPECT_LE(storage->Usage, storage->Total);
  Result<bool> encrypted = manager_.IsDiskEncrypted();
  EXPECT_TRUE(encrypted.ok()) << encrypted.error().Message();
  Result<std::string> volume = manager_.GetSystemVolumeUuid();
  ASSERT_TRUE(volume.ok()) << volume.error().Message();
  EXPECT_TRUE(std::regex_match(*volume, uuid)) << *volume;
  EXPECT_EQ(log_.Log().find("level=error"), std::string::npos) << log_.Log();
}

}  // namespace
}  // namespace corvqxia::system
