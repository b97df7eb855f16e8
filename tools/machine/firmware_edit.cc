#include "tools/machine/firmware_edit.h"

#include <array>
#include <cctype>
#include <optional>
#include <string>

#include "lib/system/smbios.h"

namespace corvqxia::tools::machine {
namespace {

constexpr std::uint8_t kSystemInformationType = 1;
constexpr std::size_t kSerialNumberOffset = 7;
constexpr std::size_t kUuidOffset = 8;
constexpr std::size_t kUuidSize = 16;

// The first system-information structure: where it starts in the structure table and its size.
struct Located {
  std::size_t offset;
  std::size_t size;
  system::dmiHeader header;
};

Result<std::optional<Located>> FindSystemInformation(const std::vector<std::uint8_t>& raw) {
  Result<system::rawSMBIOSData> data = system::parseRawSMBIOSData(raw);
  if (!data.ok()) return data.error();
  std::optional<Located> found;
  system::walkDmi(data->SMBIOSTableData, [&](const system::dmiHeader& header, std::size_t size) {
    if (header.Type != kSystemInformationType) return true;
    found = Located{static_cast<std::size_t>(header.data.data() - data->SMBIOSTableData.data()),
                    size, header};
    return false;
  });
  return found;
}

Result<Located> RequireSystemInformation(const std::vector<std::uint8_t>& raw,
                                         std::size_t formatted_size) {
  Result<std::optional<Located>> found = FindSystemInformation(raw);
  if (!found.ok()) return found.error();
  if (!found->has_value()) {
    return Error::New("the firmware table has no system information structure (type 1)");
  }
  const Located& located = **found;
  if (located.header.Length < formatted_size) {
    return Error::New("the system information structure is too short for that field");
  }
  if (located.header.Length > located.size) {
    return Error::New("the system information structure is cut short by the end of the table");
  }
  return located;
}

std::optional<std::array<std::uint8_t, 16>> ParseUuidText(std::string_view text) {
  std::array<std::uint8_t, 16> bytes{};
  if (text == "Not present") return bytes;
  if (text == "Not settable") {
    bytes.fill(0xFF);
    return bytes;
  }
  if (text.size() != 36) return std::nullopt;
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen != (text[i] == '-')) return std::nullopt;
    if (hyphen) continue;
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    digits.push_back(text[i]);
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
  }
  return bytes;
}

void StoreTableLength(std::vector<std::uint8_t>& raw) {
  const auto length = static_cast<std::uint32_t>(raw.size() - system::kRawSmbiosHeaderSize);
  for (std::size_t i = 0; i < 4; ++i) raw[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
}

}  // namespace

Error SetFirmwareUuid(std::vector<std::uint8_t>& raw, std::string_view text) {
  const std::optional<std::array<std::uint8_t, 16>> shown = ParseUuidText(text);
  if (!shown) {
    return Error::New("not a UUID (8-4-4-4-12 hexadecimal, \"Not present\" or \"Not settable\")");
  }
  Result<Located> located = RequireSystemInformation(raw, kUuidOffset + kUuidSize);
  if (!located.ok()) return located.error();
  std::array<std::uint8_t, 16> stored = *shown;
  if (system::uuidFieldsLittleEndian(raw[1], raw[2])) {
    std::swap(stored[0], stored[3]);
    std::swap(stored[1], stored[2]);
    std::swap(stored[4], stored[5]);
    std::swap(stored[6], stored[7]);
  }
  const std::size_t start = system::kRawSmbiosHeaderSize + located->offset + kUuidOffset;
  std::copy(stored.begin(), stored.end(), raw.begin() + static_cast<std::ptrdiff_t>(start));
  return {};
}

Error SetFirmwareSerialNumber(std::vector<std::uint8_t>& raw, std::string_view serial_number) {
  if (serial_number.find('\0') != std::string_view::npos) {
    return Error::New("a serial number cannot hold a zero byte");
  }
  Result<Located> located = RequireSystemInformation(raw, kSerialNumberOffset + 1);
  if (!located.ok()) return located.error();
  const system::dmiHeader& header = located->header;
  const std::vector<std::string_view> views = system::dmiStrings(header);
  std::vector<std::string> strings(views.begin(), views.end());
  std::vector<std::uint8_t> structure(header.data.begin(), header.data.begin() + header.Length);
  std::uint8_t& number = structure[kSerialNumberOffset];
  if (serial_number.empty()) {
    number = 0;
  } else if (number >= 1 && number <= strings.size()) {
    strings[number - 1] = serial_number;
  } else {
    if (strings.size() >= 0xFF) return Error::New("the structure holds no room for another string");
    strings.emplace_back(serial_number);
    number = static_cast<std::uint8_t>(strings.size());
  }
  for (const std::string& text : strings) {
    structure.insert(structure.end(), text.begin(), text.end());
    structure.push_back(0);
  }
  if (strings.empty()) structure.push_back(0);
  structure.push_back(0);

  const auto start = static_cast<std::ptrdiff_t>(system::kRawSmbiosHeaderSize + located->offset);
  raw.erase(raw.begin() + start, raw.begin() + start + static_cast<std::ptrdiff_t>(located->size));
  raw.insert(raw.begin() + start, structure.begin(), structure.end());
  StoreTableLength(raw);
  return {};
}

Error SetSmbiosVersion(std::vector<std::uint8_t>& raw, std::uint8_t major, std::uint8_t minor) {
  Result<system::rawSMBIOSData> data = system::parseRawSMBIOSData(raw);
  if (!data.ok()) return data.error();
  raw[1] = major;
  raw[2] = minor;
  return {};
}

}  // namespace corvqxia::tools::machine
