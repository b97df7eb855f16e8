#include "lib/platform/native/machine_id.h"

#include <fmt/format.h>

#include <cctype>
#include <string_view>

#include "lib/platform/file.h"
#include "lib/platform/native/facts_root.h"

namespace corvqxia::platform::native {
namespace {

constexpr char kMachineIdPath[] = "/etc/machine-id";
constexpr std::size_t kDigits = 32;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::array<std::uint8_t, 16>> MachineId() {
  const std::string path = FactsPath(kMachineIdPath);
  ASSIGN_OR_RETURN(std::string text, ReadFile(path));
  std::string_view digits = text;
  while (!digits.empty() && std::isspace(static_cast<unsigned char>(digits.back()))) {
    digits.remove_suffix(1);
  }
  std::array<std::uint8_t, 16> id{};
  bool valid = digits.size() == kDigits;
  for (std::size_t i = 0; valid && i < id.size(); ++i) {
    const int high = HexValue(digits[2 * i]);
    const int low = HexValue(digits[2 * i + 1]);
    valid = high >= 0 && low >= 0;
    id[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  // All zeros is what an image that has not booted yet holds ("uninitialized" is not hexadecimal).
  if (!valid || id == std::array<std::uint8_t, 16>{}) {
    return Error::New(fmt::format("{} holds no machine identifier", path));
  }
  return id;
}

Result<std::string> MachineIdGuid() {
  ASSIGN_OR_RETURN(auto b, MachineId());
  return fmt::format(
      "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
      "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
      b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
      b[15]);
}

}  // namespace corvqxia::platform::native
