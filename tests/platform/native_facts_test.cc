// The machine facts of the native machine, read from a Linux computer laid out in small files under
// the facts root, and the emulated machine's answers beside them.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/platform/emulated/computer_name.h"
#include "lib/platform/emulated/registry_state.h"
#include "lib/platform/encrypted_file_vfs.h"
#include "lib/platform/environment.h"
#include "lib/platform/file.h"
#include "lib/platform/linux/host_facts.h"
#include "lib/platform/machine.h"
#include "lib/platform/registry.h"
#include "lib/platform/system_facts.h"
#include "lib/platform/update_history.h"
#include "lib/platform/volumes.h"
#include "lib/platform/windows_error.h"
#include "lib/platform/wmi.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/native_machine.h"
#include "tests/support/result_matchers.h"

namespace corvqxia::platform {
namespace {

namespace fs = std::filesystem;

constexpr char kMachineId[] = "0123456789abcdef0123456789abcdef";
constexpr char kMachineGuid[] = "01234567-89ab-cdef-0123-456789abcdef";
constexpr char kRootUuid[] = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
constexpr char kRootVolume[] = "\\\\?\\Volume{3f2504e0-4f89-11d3-9a0c-0305e82c3301}\\";
constexpr char kMachineIdVolume[] = "\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\";
constexpr char kDisk[] = "sys/devices/pci0000:00/ata1/block/sda";
constexpr std::int64_t kSector = 512;

// A Linux computer in files: the disk sda (a loop device beside it) with the partitions sda1 and
// sda2, the root file system on sda2 (device 8:2) with the UUID kRootUuid in udev's database,
// Debian's os-release, a machine identifier and a host name.
class FakeComputer : public testing::TempFolder {
 public:
  FakeComputer() : TempFolder("native_facts") {
    Write("etc/os-release",
          "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
          "VERSION_ID=\"12\"\nID=debian\n");
    Write("etc/machine-id", std::string(kMachineId) + "\n");
    Write("proc/sys/kernel/hostname", "web-01.example.com\n");
    Write("proc/self/mountinfo",
          "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
          "28 1 8:2 / / rw,relatime - ext4 /dev/sda2 rw\n"
          "40 28 0:35 / /tmp rw - tmpfs tmpfs rw\n");
    const std::string disk = kDisk;
    Write(disk + "/device/model", "FAKE DISK 1\n");
    Write(disk + "/serial", "SER-0001\n");
    Write(disk + "/size", "20480\n");
    Write(disk + "/sda1/partition", "1\n");
    Write(disk + "/sda1/start", "2048\n");
    Write(disk + "/sda1/size", "2048\n");
    Write(disk + "/sda2/partition", "2\n");
    Write(disk + "/sda2/start", "4096\n");
    Write(disk + "/sda2/size", "16384\n");
    Write(disk + "/sda2/dev", "8:2\n");
    Write("sys/devices/virtual/block/loop0/size", "0\n");
    Link("sys/block/sda", "../devices/pci0000:00/ata1/block/sda");
    Link("sys/block/loop0", "../devices/virtual/block/loop0");
    Link("sys/dev/block/8:2", "../../devices/pci0000:00/ata1/block/sda/sda2");
    Write("run/udev/data/b8:2",
          "S:disk/by-uuid/x\nE:ID_FS_TYPE=ext4\nE:ID_FS_UUID=" + std::string(kRootUuid) + "\n");
  }

  void Write(const std::string& name, const std::string& content) const {
    fs::create_directories(fs::path(Join(name)).parent_path());
    WriteFile(name, content);
  }
  void Link(const std::string& name, const std::string& target) const {
    fs::create_directories(fs::path(Join(name)).parent_path());
    fs::create_directory_symlink(target, Join(name));
  }
  void Remove(const std::string& name) const { fs::remove(Join(name)); }

  // The root file system on dm-0 (device 254:0), a dm-crypt device over sda2, with its own UUID in
  // udev's database.
  void EncryptRoot() const {
    Write("proc/self/mountinfo", "28 1 254:0 / / rw - ext4 /dev/mapper/root rw\n");
    Write("sys/devices/virtual/block/dm-0/dm/uuid", "CRYPT-LUKS2-0123-root\n");
    Write("sys/devices/virtual/block/dm-0/dev", "254:0\n");
    Link("sys/devices/virtual/block/dm-0/slaves/sda2",
         "../../../../pci0000:00/ata1/block/sda/sda2");
    Link("sys/dev/block/254:0", "../../devices/virtual/block/dm-0");
    Write("run/udev/data/b254:0", "E:ID_FS_UUID=aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee\n");
  }

  // sda2's device node, holding an ext2 superblock with `uuid`.
  void WriteExt2DeviceNode(const std::array<std::uint8_t, 16>& uuid) const {
    std::string image(64 * 1024, '\0');
    const auto put32 = [&](std::size_t offset, std::uint32_t value) {
      for (int i = 0; i < 4; ++i) image[offset + i] = static_cast<char>(value >> (8 * i));
    };
    constexpr std::size_t kSuperblock = 1024;
    put32(kSuperblock + 0, 16);       // inodes
    put32(kSuperblock + 4, 64);       // blocks of 1 KiB
    put32(kSuperblock + 32, 8192);    // blocks per group
    put32(kSuperblock + 40, 16);      // inodes per group
    put32(kSuperblock + 56, 0xEF53);  // the magic number (16 bits), then the state
    put32(kSuperblock + 76, 1);       // revision
    std::copy(uuid.begin(), uuid.end(), image.begin() + kSuperblock + 104);
    Write("dev/sda2", image);
  }
};

class NativeFactsTest : public ::testing::Test {
 protected:
  TempMachineRoot emulated_root_;
  FakeComputer computer_;
  testing::NativeMachine native_{computer_.path()};
};

const WmiValue* Only(const Result<std::vector<WmiObject>>& rows, const char* property) {
  EXPECT_THAT(rows, testing::IsOk());
  if (!rows.ok()) return nullptr;
  EXPECT_EQ(rows->size(), 1u);
  return rows->empty() ? nullptr : rows->front().Find(property);
}

std::string Text(const WmiValue* value) {
  const auto* text = value != nullptr ? std::get_if<std::string>(value) : nullptr;
  return text != nullptr ? *text : "<not a text>";
}

std::int64_t Number(const WmiValue* value) {
  const auto* number = value != nullptr ? std::get_if<std::int64_t>(value) : nullptr;
  return number != nullptr ? *number : -1;
}

TEST_F(NativeFactsTest, OperatingSystemFromOsRelease) {
  const struct {
    const char* etc;  // null: no /etc/os-release
    const char* usr_lib;
    const char* caption;
    const char* version;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", nullptr, "Debian GNU/Linux", "12"},
      {"# rolling\nNAME='Arch Linux'\nBUILD_ID=rolling\n", nullptr, "Arch Linux", ""},
      {"NAME=\"Say \\\"hi\\\"\"\nVERSION_ID=3.19\n", nullptr, "Say \"hi\"", "3.19"},
      {"VERSION_ID=\"9\"\n", nullptr, "Linux", "9"},
      {nullptr, "NAME=Fedora\nVERSION_ID=40\n", "Fedora", "40"},
      {nullptr, nullptr, "Linux", ""},
  };
  for (const auto& c : cases) {
    computer_.Remove("etc/os-release");
    computer_.Remove("usr/lib/os-release");
    if (c.etc != nullptr) computer_.Write("etc/os-release", c.etc);
    if (c.usr_lib != nullptr) computer_.Write("usr/lib/os-release", c.usr_lib);
    const Result<std::vector<WmiObject>> rows = WmiQuery(
        "root\\CIMV2",
        "SELECT Caption, Version, SystemDrive, WindowsDirectory FROM Win32_OperatingSystem");
    EXPECT_EQ(Text(Only(rows, "Caption")), c.caption) << c.caption;
    EXPECT_EQ(Text(Only(rows, "Version")), c.version) << c.caption;
    EXPECT_EQ(Text(Only(rows, "SystemDrive")), "C:");
    EXPECT_EQ(Text(Only(rows, "WindowsDirectory")), "C:\\");
  }
}

TEST_F(NativeFactsTest, ComputerNamesAndMachineVariablesFromTheHostName) {
  ASSERT_THAT(emulated::SetComputerNames({"EMULATED-01", "emulated-01"}), testing::IsOk());
  EXPECT_EQ(*GetComputerNameEx(ComputerNameFormat::kNetBios), u"WEB-01");
  EXPECT_EQ(*GetComputerNameEx(ComputerNameFormat::kPhysicalNetBios), u"WEB-01");
  EXPECT_EQ(*GetComputerNameEx(ComputerNameFormat::kPhysicalDnsHostname), u"web-01");
  EXPECT_EQ(GetComputerNameEx(static_cast<ComputerNameFormat>(2)).error().SystemCode(),
            kErrorInvalidParameter);
  computer_.Write("proc/sys/kernel/hostname", "a-very-long-host-name\n");
  EXPECT_EQ(*GetComputerNameEx(ComputerNameFormat::kNetBios), u"A-VERY-LONG-HOS");

  EXPECT_EQ(*EnvironmentVariable("computername"), "A-VERY-LONG-HOS");
  EXPECT_EQ(*EnvironmentVariable("SYSTEMROOT"), "C:\\");
  EXPECT_EQ(*EnvironmentVariable("SystemDrive"), "C:");
  EXPECT_EQ(*ExpandEnvironment("%windir%x"), "C:\\x");
  EXPECT_EQ(*SystemWindowsDirectory(), "C:\\");

  SelectMachine({});
  EXPECT_EQ(*GetComputerNameEx(ComputerNameFormat::kNetBios), u"EMULATED-01");
  EXPECT_EQ(*EnvironmentVariable("SYSTEMROOT"), "C:\\Windows");
}

// The machine GUID is each machine's own; the keys without a Linux meaning are missing on the
// native machine, whatever the emulated registry holds.
TEST_F(NativeFactsTest, RegistryHoldsTheMachineIdentifierOnly) {
  const char* const cryptography = "SOFTWARE\\Microsoft\\Cryptography";
  const char* const prefix = "SOFTWARE\\Corvanta\\RUDuruvadiDididOdirer";
  ASSERT_TRUE(emulated::SetRegistryValue(cryptography, "MachineGuid",
                                         {"emulated-guid", RegistryValueType::kString})
                  .ok());
  ASSERT_TRUE(emulated::SetRegistryValue(prefix, "CustomUUIDPrefix",
                                         {"%CORVMACHINEGUID%", RegistryValueType::kString})
                  .ok());
  const auto value = [](const char* key, const char* name) -> Result<std::string> {
    ASSIGN_OR_RETURN(std::unique_ptr<RegistryKey> opened,
                     OpenRegistryKey(RegistryRoot::kLocalMachine, key, kKeyRead | kKeyWow64_64Key));
    ASSIGN_OR_RETURN(RegistryString text, opened->GetStringValue(name));
    return text.value;
  };
  EXPECT_EQ(*value("software\\microsoft\\cryptography\\", "machineguid"), kMachineGuid);
  EXPECT_EQ(value(prefix, "CustomUUIDPrefix").error().SystemCode(), kErrorFileNotFound);
  EXPECT_EQ(value("SOFTWARE\\Microsoft", "MachineGuid").error().SystemCode(), kErrorFileNotFound);
  EXPECT_THAT(OpenRegistryKey(RegistryRoot::kLocalMachine, "SOFTWARE\\Microsoft", kKeyRead),
              testing::IsOk());
  // The processors' keys come from the host on both machines.
  const std::vector<std::string> processors = *HostProcessorNames();
  Result<std::string> processor =
      value("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", "ProcessorNameString");
  if (!processors.empty() && !processors.front().empty()) {
    EXPECT_EQ(*processor, processors.front());
  }

  SelectMachine({});
  EXPECT_EQ(*value(cryptography, "MachineGuid"), "emulated-guid");
  EXPECT_EQ(*value(prefix, "CustomUUIDPrefix"), "%CORVMACHINEGUID%");
}

struct VolumeCase {
  const char* layout;
  std::function<void(const FakeComputer&)> arrange;
  std::string volume;
  std::vector<DiskExtent> extents;
  std::int64_t protection;
};

TEST_F(NativeFactsTest, TheRootFileSystemIsTheOneVolume) {
  const DiskExtent sda2{0, 4096 * kSector, 16384 * kSector};
  const std::array<std::uint8_t, 16> probed_uuid = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                                    0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00};
  const VolumeCase cases[] = {
      {"udev knows the UUID", [](const FakeComputer&) {}, kRootVolume, {sda2}, 0},
      {"the superblock holds it",
       [&](const FakeComputer& c) {
         c.Remove("run/udev/data/b8:2");
         c.WriteExt2DeviceNode(probed_uuid);
       },
       "\\\\?\\Volume{11223344-5566-7788-99aa-bbccddeeff00}\\",
       {sda2},
       0},
      {"no UUID can be read",
       [](const FakeComputer& c) { c.Remove("run/udev/data/b8:2"); },
       kMachineIdVolume,
       {sda2},
       0},
      {"dm-crypt over sda2",
       [](const FakeComputer& c) { c.EncryptRoot(); },
       "\\\\?\\Volume{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}\\",
       {sda2},
       1},
      {"btrfs, whose device number is its own: the source names the device",
       [](const FakeComputer& c) {
         c.Write("proc/self/mountinfo", "28 1 0:35 /@ / rw - btrfs /dev/sda2 rw,subvol=/@\n");
         c.Link("sys/class/block/sda2", "../../devices/pci0000:00/ata1/block/sda/sda2");
       },
       kRootVolume,
       {sda2},
       0},
      {"an overlay, on no device",
       [](const FakeComputer& c) {
         c.Write("proc/self/mountinfo", "28 1 0:30 / / rw - overlay overlay rw,lowerdir=/l\n");
       },
       kMachineIdVolume,
       {},
       0},
  };
  for (const VolumeCase& c : cases) {
    FakeComputer computer;
    c.arrange(computer);
    native::SetFactsRoot(computer.path());

    Result<std::unique_ptr<VolumeSearch>> search = OpenVolumeSearch();
    ASSERT_TRUE(search.ok()) << c.layout << ": " << search.error().Message();
    EXPECT_EQ(*(*search)->Next(50), c.volume) << c.layout;
    EXPECT_EQ((*search)->Next(50).error().SystemCode(), kErrorNoMoreFiles) << c.layout;
    EXPECT_EQ(*VolumeMountPoints(c.volume, 1024), std::vector<std::string>{"C:\\"}) << c.layout;

    Result<std::vector<DiskExtent>> extents = VolumeDiskExtents("\\\\?\\C:");
    ASSERT_TRUE(extents.ok()) << c.layout << ": " << extents.error().Message();
    ASSERT_EQ(extents->size(), c.extents.size()) << c.layout;
    for (std::size_t i = 0; i < c.extents.size(); ++i) {
      EXPECT_EQ((*extents)[i].disk_number, c.extents[i].disk_number) << c.layout;
      EXPECT_EQ((*extents)[i].starting_offset, c.extents[i].starting_offset) << c.layout;
      EXPECT_EQ((*extents)[i].extent_length, c.extents[i].extent_length) << c.layout;
    }
    EXPECT_EQ(Number(Only(WmiQuery("\\\\.\\ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption",
                                   "SELECT ProtectionStatus FROM Win32_EncryptableVolume WHERE "
                                   "DriveLetter = 'C:'"),
                          "ProtectionStatus")),
              c.protection)
        << c.layout;
  }
}

TEST_F(NativeFactsTest, TheRootFileSystemsSpaceIsMeasured) {
  Result<DiskSpace> space = DiskFreeSpace("c:\\");
  ASSERT_THAT(space, testing::IsOk());
  const DiskSpace expected = *FileSystemSpace(computer_.path());
  EXPECT_EQ(space->total_bytes, expected.total_bytes);
  EXPECT_GT(space->total_bytes, 0u);
  EXPECT_EQ(DiskFreeSpace("D:\\").error().SystemCode(), kErrorPathNotFound);
}

TEST_F(NativeFactsTest, PhysicalDisksAreTheBlockDevicesOfADevice) {
  Result<std::vector<WmiObject>> disks = WmiQuery(
      "root\\CIMV2",
      "SELECT DeviceID, SerialNumber, Model, Caption, Size, Partitions FROM Win32_DiskDrive");
  EXPECT_EQ(Text(Only(disks, "DeviceID")), "\\\\.\\PHYSICALDRIVE0");
  EXPECT_EQ(Text(Only(disks, "SerialNumber")), "SER-0001");
  EXPECT_EQ(Text(Only(disks, "Model")), "FAKE DISK 1");
  EXPECT_EQ(Number(Only(disks, "Size")), 20480 * kSector);
  EXPECT_EQ(Number(Only(disks, "Partitions")), 2);
}

TEST_F(NativeFactsTest, FirmwareFromTheDmiTablesElseTheMachineIdentifier) {
  const auto product = [] {
    return WmiQuery("root\\CIMV2",
                    "SELECT UUID, IdentifyingNumber, Name FROM Win32_ComputerSystemProduct");
  };
  EXPECT_EQ(Text(Only(product(), "UUID")), "01234567-89AB-CDEF-0123-456789ABCDEF");
  EXPECT_EQ(Text(Only(product(), "IdentifyingNumber")), "");

  // The computer's own tables: an SMBIOS 3 entry point and the structure table.
  const std::vector<std::uint8_t> raw = SynthesisedSmbiosData(
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, "SN-7", "Board 7");
  std::string entry_point = "_SM3_";
  entry_point += std::string("\x00\x18\x03\x03\x00", 5);
  computer_.Write("sys/firmware/dmi/tables/smbios_entry_point", entry_point);
  computer_.Write("sys/firmware/dmi/tables/DMI", std::string(raw.begin() + 8, raw.end()));
  EXPECT_EQ(Text(Only(product(), "UUID")), "04030201-0605-0807-090A-0B0C0D0E0F10");
  EXPECT_EQ(Text(Only(product(), "IdentifyingNumber")), "SN-7");
  EXPECT_EQ(Text(Only(product(), "Name")), "Board 7");

  Result<std::uint32_t> size = FirmwareTable(kFirmwareProviderRsmb, 0, {});
  ASSERT_THAT(size, testing::IsOk());
  EXPECT_EQ(*size, raw.size());
}

TEST_F(NativeFactsTest, UpdateHistoryFromTheDpkgLog) {
  EXPECT_TRUE(QueryUpdateHistory()->empty());  // no log: no package manager that keeps one

  computer_.Write("var/log/dpkg.log",
                  "2024-01-05 08:30:00 startup archives unpack\n"
                  "2024-01-05 08:30:01 install curl:amd64 <none> 7.88.1-10\n"
                  "2024-01-05 08:30:01 status half-installed curl:amd64 7.88.1-10\n"
                  "2024-01-05 08:30:02 status unpacked curl:amd64 7.88.1-10\n"
                  "2024-01-05 08:30:02 upgrade libssl3:amd64 3.0.11-1 3.0.13-1\n"
                  "2024-01-05 08:30:02 status half-configured libssl3:amd64 3.0.11-1\n"
                  "2024-01-05 08:30:03 status installed libssl3:amd64 3.0.11-1\n"
                  "2024-01-05 08:30:03 configure curl:amd64 7.88.1-10 <none>\n"
                  "2024-01-05 08:30:03 status half-configured curl:amd64 7.88.1-10\n"
                  "2024-01-05 08:30:04 status installed curl:amd64 7.88.1-10\n"
                  "2024-01-05 08:30:05 install broken:amd64 <none> 1.0\n"
                  "2024-01-05 08:30:05 status not-installed broken:amd64 <none>\n"
                  "2024-01-05 08:30:06 upgrade tzdata:all 2024a-1 2024b-1\n"
                  "2024-01-05 08:30:06 status unpacked tzdata:all 2024b-1\n"
                  "2024-01-05 08:30:07 remove old:amd64 1.0 <none>\n"
                  "2024-01-05 08:30:07 status installed tzdata:all\n"
                  "not a line of the log\n");
  Result<std::vector<UpdateHistoryEntry>> history = QueryUpdateHistory();
  ASSERT_THAT(history, testing::IsOk());
  const std::vector<std::pair<std::string, std::int32_t>> expected = {
      {"install curl:amd64 <none> 7.88.1-10", kOrcSucceeded},
      {"upgrade libssl3:amd64 3.0.11-1 3.0.13-1", kOrcFailed},
      {"install broken:amd64 <none> 1.0", kOrcFailed},
      {"upgrade tzdata:all 2024a-1 2024b-1", kOrcInProgress},
  };
  ASSERT_EQ(history->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*history)[i].title, expected[i].first);
    EXPECT_EQ((*history)[i].result_code, expected[i].second) << expected[i].first;
  }
  EXPECT_EQ(RecordUpdate({"KB1", kOrcSucceeded}).SystemCode(), kErrorNotSupported);
}

// The native machine's databases open through SQLite's own VFS: the emulated file encryption is
// never asked, so even a damaged efs.json, which makes the emulated machine refuse every existing
// file, changes nothing there.
TEST_F(NativeFactsTest, DatabasesOpenWithoutTheEmulatedFileEncryption) {
  const std::string database = emulated_root_.Join("store.db");
  ASSERT_THAT(WriteFileAtomically(database, "", 0600), testing::IsOk());
  ASSERT_THAT(CreateDirectories(emulated_root_.Join("Windows/System32/config")), testing::IsOk());
  ASSERT_TRUE(
      WriteFileAtomically(emulated_root_.Join("Windows/System32/config/efs.json"), "[", 0600).ok());
  const auto open = [&] {
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, EncryptedFileVfsName());
    sqlite3_close(db);
    return rc;
  };
  EXPECT_EQ(open(), SQLITE_OK);
  SelectMachine({});
  EXPECT_EQ(open(), SQLITE_CANTOPEN);
}

}  // namespace
}  // namespace corvqxia::platform
