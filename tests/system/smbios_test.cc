#include "lib/system/smbios.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace corvqxia::system {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An SMBIOS structure: the 4-byte header, then `body`, then the strings and their double zero.
Bytes Structure(std::uint8_t type, std::uint16_t handle, const Bytes& body,
                const std::vector<std::string>& strings) {
  Bytes structure = {type, static_cast<std::uint8_t>(4 + body.size()),
                     static_cast<std::uint8_t>(handle), static_cast<std::uint8_t>(handle >> 8)};
  structure.insert(structure.end(), body.begin(), body.end());
  for (const std::string& text : strings) {
    structure.insert(structure.end(), text.begin(), text.end());
    structure.push_back(0);
  }
  if (strings.empty()) structure.push_back(0);
  structure.push_back(0);
  return structure;
}

constexpr std::array<std::uint8_t, 16> kUuid = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// A system-information structure of `formatted_length` bytes (27 in current SMBIOS) naming string
// `serial` as its serial number, with kUuid where the formatted area reaches that far.
Bytes SystemInformation(std::uint8_t serial, const std::vector<std::string>& strings,
                        std::size_t formatted_length = 27) {
  Bytes body(formatted_length - 4, 0);
  if (formatted_length > 7) body[3] = serial;
  for (std::size_t i = 0; i < kUuid.size() && 4 + i + 4 < formatted_length; ++i)
    body[4 + i] = kUuid[i];
  return Structure(1, 1, body, strings);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The firmware-table buffer: header (version, table length) and table.
Bytes Raw(std::uint8_t major, std::uint8_t minor, const Bytes& table) {
  const auto length = static_cast<std::uint32_t>(table.size());
  Bytes raw = {0,
               major,
               minor,
               0,
               static_cast<std::uint8_t>(length),
               static_cast<std::uint8_t>(length >> 8),
               static_cast<std::uint8_t>(length >> 16),
               static_cast<std::uint8_t>(length >> 24)};
  raw.insert(raw.end(), table.begin(), table.end());
  return raw;
}

HardwareIdInfo HardwareIdOfRaw(const Bytes& raw) {
  Result<rawSMBIOSData> data = parseRawSMBIOSData(raw);
  EXPECT_TRUE(data.ok()) << data.error().Message();
  return data.ok() ? hardwareIdOf(*data) : HardwareIdInfo{};
}

struct UuidCase {
  std::string name;
  std::array<std::uint8_t, 16> bytes;
  std::uint8_t major;
  std::uint8_t minor;
  std::string text;
};

void PrintTo(const UuidCase& c, std::ostream* out) { *out << c.name; }

class UuidTextTest : public ::testing::TestWithParam<UuidCase> {};

TEST_P(UuidTextTest, FollowsTheSystemUuidRules) {
  const UuidCase& c = GetParam();
  EXPECT_EQ(uuid(c.bytes, c.major, c.minor), c.text);
}

std::array<std::uint8_t, 16> Filled(std::uint8_t value) {
  std::array<std::uint8_t, 16> bytes{};
  bytes.fill(value);
  return bytes;
}

std::array<std::uint8_t, 16> FilledExceptLast(std::uint8_t value, std::uint8_t last) {
  std::array<std::uint8_t, 16> bytes = Filled(value);
  bytes[15] = last;
  return bytes;
}

constexpr char kSwapped[] = "33221100-5544-7766-8899-AABBCCDDEEFF";
constexpr char kStored[] = "00112233-4455-6677-8899-AABBCCDDEEFF";

INSTANTIATE_TEST_SUITE_P(
    Cases, UuidTextTest,
    ::testing::Values(UuidCase{"AllZero", Filled(0x00), 3, 0, "Not present"},
                      UuidCase{"AllFF", Filled(0xFF), 3, 0, "Not settable"},
                      UuidCase{"AllZeroBefore26", Filled(0x00), 2, 5, "Not present"},
                      UuidCase{"MostlyZero", FilledExceptLast(0x00, 0x01), 3, 0,
                               "00000000-0000-0000-0000-000000000001"},
                      UuidCase{"MostlyFF", FilledExceptLast(0xFF, 0xFE), 2, 5,
                               "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFE"},
                      UuidCase{"Version25", kUuid, 2, 5, kStored},
                      UuidCase{"Version26", kUuid, 2, 6, kSwapped},
                      UuidCase{"Version28", kUuid, 2, 8, kSwapped},
                      UuidCase{"Version210", kUuid, 2, 10, kSwapped},
                      UuidCase{"Version30", kUuid, 3, 0, kSwapped},
                      UuidCase{"Version19", kUuid, 1, 9, kStored}),
    [](const ::testing::TestParamInfo<UuidCase>& info) { return info.param.name; });

struct HardwareIdCase {
  std::string name;
  Bytes table;
  std::string serial_number;
  std::string uuid;
};

void PrintTo(const HardwareIdCase& c, std::ostream* out) { *out << c.name; }

class HardwareIdTest : public ::testing::TestWithParam<HardwareIdCase> {};

TEST_P(HardwareIdTest, ReadsTheFirstSystemInformationWithinTheTable) {
  const HardwareIdCase& c = GetParam();
  const HardwareIdInfo info = HardwareIdOfRaw(Raw(3, 0, c.table));
  EXPECT_EQ(info.SN, c.serial_number);
  EXPECT_EQ(info.Uuid, c.uuid);
}

const Bytes kFirmware = Structure(0, 0, Bytes(20, 0), {"vendor", "1.0"});
const Bytes kEnd = Structure(127, 0xFFFF, {}, {});

// A table whose last `cut` bytes are missing.
Bytes Cut(const Bytes& table, std::size_t cut) {
  return Bytes(table.begin(), table.end() - static_cast<std::ptrdiff_t>(cut));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HardwareIdTest,
    ::testing::Values(
        HardwareIdCase{"Alone", SystemInformation(2, {"maker", "SN-1"}), "SN-1", kSwapped},
        HardwareIdCase{"AfterOtherStructures",
                       Concat({kFirmware, SystemInformation(1, {"SN-2"}), kEnd}), "SN-2", kSwapped},
        HardwareIdCase{"FirstOfTwo",
                       Concat({SystemInformation(1, {"first"}), SystemInformation(1, {"second"})}),
                       "first", kSwapped},
        HardwareIdCase{"NoSystemInformation", Concat({kFirmware, kEnd}), "", ""},
        HardwareIdCase{"EmptyTable", {}, "", ""},
        HardwareIdCase{"SerialNumberZero", SystemInformation(0, {"maker"}), "", kSwapped},
        HardwareIdCase{"SerialNumberPastTheStrings", SystemInformation(3, {"a", "b"}), "",
                       kSwapped},
        HardwareIdCase{"NoStrings", SystemInformation(1, {}), "", kSwapped},
        HardwareIdCase{"Smbios20Structure", SystemInformation(1, {"SN-3"}, 8), "SN-3", ""},
        HardwareIdCase{"ShorterThan24", SystemInformation(1, {"SN-4"}, 23), "SN-4", ""},
        HardwareIdCase{"Exactly24", SystemInformation(1, {"SN-5"}, 24), "SN-5", kSwapped},
        HardwareIdCase{"ShorterThan8", SystemInformation(1, {"SN-6"}, 6), "", ""},
        HardwareIdCase{"EndsInsideTheFormattedArea", Cut(SystemInformation(1, {"SN"}), 16), "", ""},
        HardwareIdCase{"EndsInsideTheUuid", Cut(SystemInformation(1, {}), 12), "", ""},
        HardwareIdCase{"EndsInsideTheSerialNumber", Cut(SystemInformation(1, {"SN-7"}), 3), "",
                       kSwapped},
        HardwareIdCase{"EndsBeforeTheDoubleZero", Cut(SystemInformation(1, {"SN-8"}), 1), "SN-8",
                       kSwapped},
        HardwareIdCase{"PreviousStructureUnterminated",
                       Concat({Cut(kFirmware, 2), SystemInformation(1, {"SN-9"})}), "", ""},
        HardwareIdCase{"LessThanAHeaderLeft", Concat({kFirmware, Bytes{1, 27, 0}}), "", ""},
        HardwareIdCase{"LengthPastTheTable", Bytes{1, 200, 0, 0, 0, 0, 0, 1, 0xAA}, "", ""}),
    [](const ::testing::TestParamInfo<HardwareIdCase>& info) { return info.param.name; });

TEST(SmbiosTest, VersionOfTheHeaderDecidesTheByteOrder) {
  const Bytes table = SystemInformation(1, {"SN"});
  EXPECT_EQ(HardwareIdOfRaw(Raw(2, 5, table)).Uuid, kStored);
  EXPECT_EQ(HardwareIdOfRaw(Raw(2, 6, table)).Uuid, kSwapped);
}

TEST(SmbiosTest, HeaderIsReadLittleEndian) {
  const Bytes table = Concat({kFirmware, kEnd});
  const Bytes raw = Raw(3, 4, table);
  Result<rawSMBIOSData> data = parseRawSMBIOSData(raw);
  ASSERT_TRUE(data.ok()) << data.error().Message();
  EXPECT_EQ(data->SMBIOSMajorVersion, 3);
  EXPECT_EQ(data->SMBIOSMinorVersion, 4);
  EXPECT_EQ(data->Length, table.size());
  EXPECT_EQ(Bytes(data->SMBIOSTableData.begin(), data->SMBIOSTableData.end()), table);
}

TEST(SmbiosTest, BufferShorterThanTheHeaderOrItsLengthIsAnError) {
  const struct {
    Bytes buffer;
    std::string error;
  } cases[] = {
      {Bytes{0, 3, 0, 0, 0}, "GetSystemFirmwareTable: buffer too small(8 > 5)"},
      {Cut(Raw(3, 0, Bytes(20, 0)), 1), "GetSystemFirmwareTable: buffer too small(28 > 27)"},
      {Bytes{0, 3, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
       "GetSystemFirmwareTable: buffer too small(4294967303 > 8)"},
  };
  for (const auto& c : cases) {
    Result<rawSMBIOSData> data = parseRawSMBIOSData(c.buffer);
    ASSERT_FALSE(data.ok());
    EXPECT_EQ(data.error().Message(), c.error);
  }
}

TEST(SmbiosTest, WalkGivesEachStructureWithItsSize) {
  const Bytes table = Concat({kFirmware, SystemInformation(1, {"SN"}), kEnd});
  std::vector<std::tuple<int, int, std::size_t>> seen;
  walkDmi(table, [&](const dmiHeader& header, std::size_t size) {
    seen.emplace_back(header.Type, header.Handle, size);
    EXPECT_EQ(header.data.data() + header.data.size(), table.data() + table.size());
    return true;
  });
  const std::vector<std::tuple<int, int, std::size_t>> expected = {
      {0, 0, kFirmware.size()},
      {1, 1, SystemInformation(1, {"SN"}).size()},
      {127, 0xFFFF, kEnd.size()}};
  EXPECT_EQ(seen, expected);
}

TEST(SmbiosTest, WalkStopsWhenTheVisitorSaysSo) {
  const Bytes table = Concat({kFirmware, kEnd});
  int visits = 0;
  walkDmi(table, [&](const dmiHeader&, std::size_t) {
    ++visits;
    return false;
  });
  EXPECT_EQ(visits, 1);
}

TEST(SmbiosTest, StringsAreNumberedFromOne) {
  const Bytes table = Structure(3, 7, Bytes(2, 0), {"one", "two", "three"});
  walkDmi(table, [&](const dmiHeader& header, std::size_t) {
    EXPECT_EQ(dmiString(header, 0), "");
    EXPECT_EQ(dmiString(header, 1), "one");
    EXPECT_EQ(dmiString(header, 3), "three");
    EXPECT_EQ(dmiString(header, 4), "");
    return false;
  });
}

}  // namespace
}  // namespace corvqxia::system
