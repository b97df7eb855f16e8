#include "lib/platform/system_facts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/platform/emulated/firmware_state.h"
#include "lib/platform/emulated/os_state.h"
#include "lib/platform/file.h"
#include "lib/platform/linux/host_facts.h"
#include "lib/platform/windows_error.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/result_matchers.h"

namespace corvqxia::platform {
namespace {

std::uint64_t LittleEndian(const std::vector<std::uint8_t>& bytes, std::size_t offset,
                           std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value |= std::uint64_t{bytes[offset + i]} << (8 * i);
  return value;
}

TEST(FirmwareTableTest, SizeFirstThenTheTable) {
  TempMachineRoot root;
  const std::vector<std::uint8_t> table =
      emulated::SynthesiseFirmwareTable(std::array<std::uint8_t, 16>{9, 8, 7}, "SERIAL");
  ASSERT_TRUE(emulated::UpdateFirmwareTable([&](std::vector<std::uint8_t>& current) {
                current = table;
                return Error();
              }).ok());

  Result<std::uint32_t> size = FirmwareTable(kFirmwareProviderRsmb, 0, {});
  ASSERT_THAT(size, testing::IsOk());
  EXPECT_EQ(*size, table.size());

  std::vector<std::uint8_t> small(*size - 1, 0xEE);
  EXPECT_EQ(*FirmwareTable(kFirmwareProviderRsmb, 0, small), table.size());
  EXPECT_EQ(small, std::vector<std::uint8_t>(table.size() - 1, 0xEE));  // left alone

  std::vector<std::uint8_t> buffer(*size);
  EXPECT_EQ(*FirmwareTable(kFirmwareProviderRsmb, 0, buffer), table.size());
  EXPECT_EQ(buffer, table);
  // The header: version 3.3 and the structure table's length.
  EXPECT_EQ(buffer[1], 3);
  EXPECT_EQ(buffer[2], 3);
  EXPECT_EQ(LittleEndian(buffer, 4, 4), table.size() - 8);

  EXPECT_EQ(FirmwareTable(0x41435049 /* 'ACPI' */, 0, buffer).error().SystemCode(),
            kErrorInvalidParameter);
}

TEST(FirmwareTableTest, MachineWithoutTableAndHostWithoutTables) {
  TempMachineRoot root;
  Result<std::optional<std::vector<std::uint8_t>>> host = HostFirmwareTable();
  ASSERT_THAT(host, testing::IsOk());
  if (host->has_value()) GTEST_SKIP() << "the host has SMBIOS tables";
  EXPECT_EQ(FirmwareTable(kFirmwareProviderRsmb, 0, {}).error().SystemCode(), kErrorNotFound);
}

TEST(FirmwareTableTest, UpdateRecordsWhereTheTableCameFromAndFailsCleanly) {
  TempMachineRoot root;
  Result<std::optional<std::vector<std::uint8_t>>> host = HostFirmwareTable();
  ASSERT_THAT(host, testing::IsOk());
  EXPECT_FALSE(emulated::UpdateFirmwareTable([](std::vector<std::uint8_t>& table) {
                 table.assign(3, 0);
                 return Error();
               }).ok());
  EXPECT_FALSE(std::filesystem::exists(emulated::FirmwareTablePath()));

  ASSERT_TRUE(emulated::UpdateFirmwareTable([](std::vector<std::uint8_t>& table) {
                if (table.empty()) table = emulated::SynthesiseFirmwareTable({}, "");
                return Error();
              }).ok());
  const std::string origin = *ReadFile(root.Join("Windows/System32/config/firmware.json"));
  EXPECT_EQ(origin,
            host->has_value() ? "{\"origin\":\"host\"}\n" : "{\"origin\":\"synthesised\"}\n");
}

TEST(ProcessorInformationTest, DryRunGivesTheSizeThenOneRecordPerCore) {
  std::uint32_t length = 0;
  const Error dry_run =
      LogicalProcessorInformation(ProcessorRelationship::kProcessorCore, {}, length);
  ASSERT_EQ(dry_run.SystemCode(), kErrorInsufficientBuffer);
  ASSERT_GT(length, 0u);

  std::vector<std::uint8_t> records(length);
  ASSERT_TRUE(
      LogicalProcessorInformation(ProcessorRelationship::kProcessorCore, records, length).ok());
  ASSERT_EQ(length, records.size());
  namespace layout = processor_record;
  std::size_t logical = 0;
  for (std::size_t offset = 0; offset < records.size();) {
    const std::size_t size = LittleEndian(records, offset + layout::kSizeOffset, 4);
    ASSERT_GE(size, layout::kGroupMaskOffset + layout::kGroupAffinitySize);
    EXPECT_EQ(LittleEndian(records, offset + layout::kRelationshipOffset, 4), 0u);
    const std::size_t groups = LittleEndian(records, offset + layout::kGroupCountOffset, 2);
    ASSERT_EQ(size, layout::kGroupMaskOffset + groups * layout::kGroupAffinitySize);
    std::size_t threads = 0;
    for (std::size_t g = 0; g < groups; ++g) {
      threads += std::popcount(LittleEndian(
          records, offset + layout::kGroupMaskOffset + g * layout::kGroupAffinitySize, 8));
    }
    EXPECT_EQ((records[offset + layout::kFlagsOffset] & layout::kFlagSmt) != 0, threads > 1);
    logical += threads;
    offset += size;
  }
  EXPECT_EQ(logical, static_cast<std::size_t>(::sysconf(_SC_NPROCESSORS_ONLN)));

  EXPECT_EQ(LogicalProcessorInformation(static_cast<ProcessorRelationship>(3), records, length)
                .SystemCode(),
            kErrorInvalidParameter);
}

TEST(MemoryStatusTest, NeedsItsLengthAndGivesTheHostsMemory) {
  MEMORYSTATUSEX status{};
  EXPECT_EQ(MemoryStatus(status).SystemCode(), kErrorInvalidParameter);
  status.dwLength = sizeof(status);
  ASSERT_THAT(MemoryStatus(status), testing::IsOk());
  EXPECT_EQ(status.ullTotalPhys, static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                                     static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
  EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
  EXPECT_LE(status.dwMemoryLoad, 100u);
}

TEST(TickCountTest, CountsFromTheStart) {
  double uptime_seconds = 0;
  std::ifstream("/proc/uptime") >> uptime_seconds;
  Result<std::uint64_t> ticks = TickCount64();
  ASSERT_THAT(ticks, testing::IsOk());
  EXPECT_NEAR(static_cast<double>(*ticks) / 1000, uptime_seconds, 1.0);
  EXPECT_GE(*TickCount64(), *ticks);
}

TEST(WindowsDirectoryTest, DefaultUntilSet) {
  TempMachineRoot root;
  EXPECT_EQ(*SystemWindowsDirectory(), "C:\\Windows");
  ASSERT_TRUE(emulated::UpdateOsState([](emulated::OsState& os) {
                os.windows_directory = "E:\\WINNT";
                return Error();
              }).ok());
  EXPECT_EQ(*SystemWindowsDirectory(), "E:\\WINNT");
}

}  // namespace
}  // namespace corvqxia::platform
