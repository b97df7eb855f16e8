#include "lib/device_uuid/device_uuid.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <regex>
#include <string>
#include <variant>
#include <vector>

#include "lib/device_uuid/custom_prefix.h"
#include "lib/platform/emulated/computer_name.h"
#include "lib/platform/emulated/firmware_state.h"
#include "lib/platform/emulated/machine_init.h"
#include "lib/platform/emulated/registry_state.h"
#include "lib/platform/emulated/state_store.h"
#include "lib/platform/emulated/storage_state.h"
#include "lib/platform/wmi.h"
#include "tests/support/log_capture.h"
#include "tests/support/native_machine.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::device_uuid {
namespace {

namespace emulated = platform::emulated;

// Stored as SMBIOS 3.3 keeps it: the first three fields little-endian.
constexpr std::array<std::uint8_t, 16> kFirmwareUuid = {
    0x44, 0x45, 0x4c, 0x4c, 0x42, 0x00, 0x10, 0x4e, 0x80, 0x51, 0xb7, 0xc0, 0x4f, 0x4e, 0x53, 0x31};
constexpr char kBiosUuid[] = "4c4c4544-0042-4e10-8051-b7c04f4e5331";
constexpr char kSerialNumber[] = "CZC1234XYZ";

void SetFirmware(const std::array<std::uint8_t, 16>& uuid) {
  ASSERT_TRUE(emulated::UpdateFirmwareTable([&](std::vector<std::uint8_t>& table) {
                table = emulated::SynthesiseFirmwareTable(uuid, kSerialNumber);
                return Error();
              }).ok());
}

void SetRegistryText(const char* key, const char* name, const std::string& value) {
  ASSERT_TRUE(
      emulated::SetRegistryValue(key, name, {value, platform::RegistryValueType::kString}).ok());
}

void SetCustomPrefix(const std::string& value) {
  SetRegistryText(kCustomPrefixKey, kCustomPrefixValue, value);
}

void SetMachineGuid(const std::string& guid) {
  SetRegistryText(kCryptographyKey, kMachineGuidValue, guid);
}

// A machine as the installation leaves it, with a known firmware UUID.
class DeviceUuidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulated::InitMachine().ok());
    SetFirmware(kFirmwareUuid);
  }

  std::string SignaturePath() const { return root_.DataPath(kSignatureFileName); }

  testing::TempMachineRoot root_;
  testing::LogCapture log_{root_};
};

// ---- the comparison ----

TEST(CompareSignatureTest, ScoreAboveFiftyIsTheSameDevice) {
  const DeviceSignature old_signature{1, "uuid", {"disk"}, {"aa:aa", "bb:bb"}};
  struct Case {
    const char* what;
    DeviceSignature fresh;
    bool changed;
  };
  for (const Case& c : {
           Case{"all the same", {1, "uuid", {"disk"}, {"aa:aa", "bb:bb"}}, false},
           Case{"one address kept", {1, "uuid", {"disk"}, {"cc:cc", "bb:bb"}}, false},
           Case{"all adapters replaced", {1, "uuid", {"disk"}, {"cc:cc"}}, false},
           Case{"disk replaced", {1, "uuid", {"new"}, {"aa:aa"}}, false},
           Case{"adapters and disk replaced", {1, "uuid", {"new"}, {"cc:cc"}}, true},
           Case{"firmware UUID alone", {1, "uuid", {}, {}}, true},
           Case{"new firmware UUID", {1, "other", {"disk"}, {"aa:aa", "bb:bb"}}, true},
           Case{"firmware UUID differs in case", {1, "UUID", {"disk"}, {"aa:aa"}}, true},
           Case{"address differs in case", {1, "uuid", {"new"}, {"AA:AA"}}, true},
           Case{"version does not count", {9, "uuid", {"disk"}, {"aa:aa"}}, false},
       }) {
    EXPECT_EQ(CompareSignature(old_signature, c.fresh), c.changed) << c.what;
  }
}

TEST(CompareSignatureTest, LogsBothSignatures) {
  testing::TempMachineRoot root;
  testing::LogCapture log(root);
  EXPECT_FALSE(CompareSignature({1, "u", {"d"}, {"a"}}, {1, "u", {"d"}, {"a", "b"}}));
  EXPECT_TRUE(log.Logged("info", "Compare Signature:"));
  EXPECT_TRUE(log.Logged("info", "old: {1 u [d] [a]}"));
  EXPECT_TRUE(log.Logged("info", "new: {1 u [d] [a b]}"));
}

TEST(IntersectionTest, KeepsTheCommonEntriesOfTheFirstInItsOrder) {
  EXPECT_EQ(intersection({"c", "a", "b", "a"}, {"a", "c"}),
            (std::vector<std::string>{"c", "a", "a"}));
  EXPECT_TRUE(intersection({"a"}, {"A"}).empty());
  EXPECT_TRUE(intersection({}, {"a"}).empty());
}

// ---- the firmware UUID and its custom prefix ----

TEST_F(DeviceUuidTest, ComputerSystemProductComesFromTheFirmware) {
  Result<std::vector<platform::WmiObject>> rows =
      platform::WmiQuery("root\\CIMV2", "SELECT * FROM Win32_ComputerSystemProduct");
  ASSERT_TRUE(rows.ok()) << rows.error().Message();
  ASSERT_EQ(rows->size(), 1u);
  const auto text = [&](const char* name) {
    const platform::WmiValue* value = rows->front().Find(name);
    return value != nullptr ? std::get<std::string>(*value) : std::string("<absent>");
  };
  EXPECT_EQ(text("UUID"), "4C4C4544-0042-4E10-8051-B7C04F4E5331");
  EXPECT_EQ(text("IdentifyingNumber"), kSerialNumber);
  EXPECT_EQ(text("Vendor"), "corvqxia");
  EXPECT_EQ(text("Name"), "Emulated Windows machine");
  EXPECT_EQ(text("Version"), "1.0");
  EXPECT_EQ(text("SKUNumber"), "");
  EXPECT_EQ(text("Caption"), "Computer System Product");
  EXPECT_EQ(text("Description"), "Computer System Product");
}

TEST_F(DeviceUuidTest, BiosUuidIsTheFirmwareUuidLowerCased) {
  Result<std::string> uuid = GetBiosUuid();
  ASSERT_TRUE(uuid.ok()) << uuid.error().Message();
  EXPECT_EQ(*uuid, kBiosUuid);
}

TEST_F(DeviceUuidTest, FirmwareWithoutSystemInformationHasNoBiosUuid) {
  ASSERT_TRUE(emulated::UpdateFirmwareTable([](std::vector<std::uint8_t>& table) {
                // The header of SMBIOS 3.3 and the end-of-table structure alone.
                table = {0, 3, 3, 0, 6, 0, 0, 0, 127, 4, 0xff, 0xff, 0, 0};
                return Error();
              }).ok());
  Result<std::string> uuid = GetBiosUuid();
  ASSERT_FALSE(uuid.ok());
  EXPECT_EQ(uuid.error().Message(), "Wmi query Win32_ComputerSystemProduct return empty array");
}

TEST_F(DeviceUuidTest, CustomPrefixIsHashedWithTheUuid) {
  struct Case {
    const char* prefix;
    std::string machine_guid;
    std::string computer_name;
    std::string merged;
  };
  for (const Case& c : {
           Case{"abc", "", "PC-ONE", "fc164974-8dae-6cd7-5905-47f8e6da892d"},
           // Two clones of one firmware UUID told apart by their machine GUIDs.
           Case{"%CORVMACHINEGUID%", "11111111-2222-3333-4444-555555555555", "PC-ONE",
                "48d45bf6-daff-9e15-1fbc-a36320327a7f"},
           Case{"%corvmachineguid%", "66666666-7777-8888-9999-000000000000", "PC-ONE",
                "bcd610b1-a6ce-513e-3bbe-dedee7226b0f"},
           // Renaming the computer changes the hashed UUID.
           Case{"site-%COMPUTERNAME%", "", "PC-ONE", "1f8d3b76-7576-807c-2a90-b2c330089d67"},
           Case{"site-%COMPUTERNAME%", "", "PC-TWO", "edc40878-7e8a-82ce-15d7-05b138168299"},
       }) {
    SetCustomPrefix(c.prefix);
    if (!c.machine_guid.empty()) SetMachineGuid(c.machine_guid);
    ASSERT_TRUE(emulated::SetComputerNames({c.computer_name, "pc"}).ok());
    EXPECT_EQ(mergeWithCustomPrefix(kBiosUuid), c.merged) << c.prefix << " " << c.machine_guid;
  }
}

TEST_F(DeviceUuidTest, WithoutCustomPrefixTheUuidStays) {
  EXPECT_EQ(mergeWithCustomPrefix(kBiosUuid), kBiosUuid);
  EXPECT_TRUE(log_.Logged("info", "Registry RUDuruvadiDididOdirer does not exists"));

  SetRegistryText(kCustomPrefixKey, "Other", "x");
  EXPECT_EQ(mergeWithCustomPrefix(kBiosUuid), kBiosUuid);
  EXPECT_TRUE(log_.Logged("info", "Key CustomUUIDPrefix does not exists"));

  SetCustomPrefix("");
  EXPECT_EQ(mergeWithCustomPrefix(kBiosUuid), kBiosUuid);
}

TEST(CustomPrefixTest, RegistryProblemsAreLoggedAndGiveNoPrefix) {
  testing::TempMachineRoot root;
  testing::LogCapture log(root);
  const auto corrupt = [](const char* state_file) {
    ASSERT_TRUE(emulated::UpdateState(state_file, [](boost::json::value& document) {
                  document = boost::json::array{1};
                  return Error();
                }).ok());
  };
  const auto logged_error = [&](const std::string& start) {
    return log.Log().find("level=error msg=\"" + start) != std::string::npos;
  };

  // The machine has no machine GUID yet.
  SetCustomPrefix("%CorvMachineGuid%");
  EXPECT_EQ(GetCustomBiosUUIDPrefix(), "");
  EXPECT_TRUE(logged_error("getMachineGuid failed, "));

  SetCustomPrefix("%SystemRoot%");
  corrupt("os.json");
  EXPECT_EQ(GetCustomBiosUUIDPrefix(), "");
  EXPECT_TRUE(logged_error("reg.ExpandString failed, "));

  corrupt("registry.json");
  EXPECT_EQ(GetCustomBiosUUIDPrefix(), "");
  EXPECT_TRUE(logged_error("reg.OpenKey failed, "));
}

// ---- the disk and the addresses ----

TEST_F(DeviceUuidTest, DiskIsTheSerialNumberOfTheDiskHoldingWindows) {
  struct Case {
    const char* what;
    std::vector<platform::DiskExtent> extents;
    std::string serial;  // empty: an error is expected
    std::string error;
  };
  for (const Case& c : {
           Case{"on disk 1", {{1, 0, 100}, {0, 0, 100}}, " SER 1 ", ""},
           Case{"on disk 0", {{0, 1024, 100}}, "SER-0", ""},
           Case{"on a disk WMI does not know",
                {{5, 0, 100}},
                "",
                "Cannot find disk \\\\.\\PHYSICALDRIVE5"},
           Case{"without extents", {}, "", "volume \\\\?\\C: has no disk extents"},
       }) {
    ASSERT_TRUE(emulated::UpdateStorageState([&](emulated::StorageState& state) {
                  state.disks = {{0, "SER-0", "Disk", 1000}, {1, " SER 1 ", "Disk", 1000}};
                  state.volumes.front().disk_extents = c.extents;
                  return Error();
                }).ok());
    Result<std::string> serial = GetSystemVolumeDiskUuid();
    if (c.serial.empty()) {
      ASSERT_FALSE(serial.ok()) << c.what;
      EXPECT_EQ(serial.error().Message(), c.error) << c.what;
    } else {
      ASSERT_TRUE(serial.ok()) << c.what << ": " << serial.error().Message();
      EXPECT_EQ(*serial, c.serial) << c.what;
    }
  }
}

TEST_F(DeviceUuidTest, UnknownVolumeHasNoExtents) {
  EXPECT_FALSE(GetVolumeDiskExtents("\\\\?\\Q:").ok());
}

TEST(MacAddrsTest, HostAddressesAreLowerCaseColonSeparatedPairs) {
  Result<std::vector<std::string>> addresses = GetMacAddrs();
  ASSERT_TRUE(addresses.ok()) << addresses.error().Message();
  for (const std::string& address : *addresses) {
    EXPECT_TRUE(std::regex_match(address, std::regex("[0-9a-f]{2}(:[0-9a-f]{2})+"))) << address;
  }
}

// ---- the start-up check ----

TEST_F(DeviceUuidTest, CollectsEveryPart) {
  Result<DeviceSignature> signature = CollectDeviceSignature(4);
  ASSERT_TRUE(signature.ok()) << signature.error().Message();
  Result<emulated::StorageState> storage = emulated::ReadStorageState();
  ASSERT_TRUE(storage.ok());
  EXPECT_EQ(signature->Version, 4);
  EXPECT_EQ(signature->BiosUuid, kBiosUuid);
  EXPECT_EQ(signature->DiskUuids, std::vector<std::string>{storage->disks.front().serial_number});
  EXPECT_EQ(signature->MacAddrs, *GetMacAddrs());
}

TEST_F(DeviceUuidTest, MissingOrCorruptStoredSignatureFailsTheCheck) {
  for (const char* stored : {"", "{not json"}) {
    if (*stored != '\0') root_.WriteDataFile(kSignatureFileName, stored);
    const SignatureCheck check = checkDeviceSignature();
    EXPECT_TRUE(check.error) << stored;
    EXPECT_EQ(root_.ReadDataFile(kSignatureFileName), stored);
    EXPECT_EQ(CurrentSignature(), DeviceSignature{});
  }
}

TEST_F(DeviceUuidTest, FailedCollectionFailsTheCheckAndKeepsTheFile) {
  root_.WriteDataFile(kSignatureFileName, R"({"version":1,"bios_uuid":"x"})");
  ASSERT_TRUE(emulated::UpdateStorageState([](emulated::StorageState& state) {
                state.disks.clear();
                return Error();
              }).ok());
  const SignatureCheck check = checkDeviceSignature();
  EXPECT_TRUE(check.error.Message().starts_with("Cannot find disk ")) << check.error.Message();
  EXPECT_EQ(root_.ReadDataFile(kSignatureFileName), R"({"version":1,"bios_uuid":"x"})");
}

TEST_F(DeviceUuidTest, CheckComparesThenSavesTheFreshSignature) {
  Result<DeviceSignature> fresh = CollectDeviceSignature(1);
  ASSERT_TRUE(fresh.ok()) << fresh.error().Message();
  struct Case {
    const char* what;
    DeviceSignature stored;
    bool changed;
  };
  for (const Case& c : {
           Case{"same device", *fresh, false},
           Case{"new firmware UUID",
                {7, "00000000-0000-0000-0000-000000000000", fresh->DiskUuids, fresh->MacAddrs},
                true},
           Case{"moved disk, no common address", {0, kBiosUuid, {"other"}, {"no:ne"}}, true},
       }) {
    ASSERT_TRUE(SaveToFile(SignaturePath(), c.stored).ok());
    const SignatureCheck check = checkDeviceSignature();
    ASSERT_TRUE(check.error.ok()) << c.what << ": " << check.error.Message();
    EXPECT_EQ(check.changed, c.changed) << c.what;
    DeviceSignature expected = *fresh;
    expected.Version = c.stored.Version;
    EXPECT_EQ(CurrentSignature(), expected) << c.what;
    Result<DeviceSignature> saved = LoadFromFile(SignaturePath());
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(*saved, expected) << c.what;
  }
}

TEST_F(DeviceUuidTest, CustomPrefixSetAfterInstallationCountsAsAChange) {
  Result<DeviceSignature> installed = CollectDeviceSignature(1);
  ASSERT_TRUE(installed.ok()) << installed.error().Message();
  ASSERT_TRUE(SaveToFile(SignaturePath(), *installed).ok());
  SetCustomPrefix("abc");
  const SignatureCheck check = checkDeviceSignature();
  ASSERT_TRUE(check.error.ok()) << check.error.Message();
  EXPECT_TRUE(check.changed);
  EXPECT_EQ(CurrentSignature().BiosUuid, "fc164974-8dae-6cd7-5905-47f8e6da892d");
  // The next start finds the hashed UUID stored.
  EXPECT_FALSE(checkDeviceSignature().changed);
}

// The native machine of the computer running the test: the signature comes from the computer's
// own firmware (or its machine identifier), system disk and adapters, whatever the emulated machine
// holds; the emulated registry's custom prefix does not apply there.
TEST_F(DeviceUuidTest, NativeMachineOfThisComputerGivesAWellFormedSignature) {
  SetCustomPrefix("abc");
  testing::NativeMachine native;
  const std::regex uuid("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}");
  Result<DeviceSignature> signature = CollectDeviceSignature(1);
  ASSERT_TRUE(signature.ok()) << signature.error().Message();
  EXPECT_TRUE(std::regex_match(signature->BiosUuid, uuid)) << signature->BiosUuid;
  EXPECT_NE(signature->BiosUuid, kBiosUuid);
  EXPECT_EQ(signature->DiskUuids.size(), 1u);
  for (const std::string& address : signature->MacAddrs) {
    EXPECT_TRUE(std::regex_match(address, std::regex("[0-9a-f]{2}(:[0-9a-f]{2})+"))) << address;
  }
  EXPECT_EQ(GetCustomBiosUUIDPrefix(), "");
  Result<std::string> guid = GetMachineGuid();
  ASSERT_TRUE(guid.ok()) << guid.error().Message();
  EXPECT_TRUE(std::regex_match(*guid, uuid)) << *guid;
}

}  // namespace
}  // namespace corvqxia::device_uuid
