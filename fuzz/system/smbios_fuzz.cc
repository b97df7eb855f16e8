// The firmware-table parser over arbitrary bytes: as a whole firmware-table buffer (header, then
// structure table) and as a bare structure table. Nothing may be read past the input.

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/system/smbios.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  corvqxia::Result<corvqxia::system::rawSMBIOSData> raw =
      corvqxia::system::parseRawSMBIOSData(input);
  if (raw.ok()) (void)corvqxia::system::hardwareIdOf(*raw);

  corvqxia::system::walkDmi(input, [](const corvqxia::system::dmiHeader& header, std::size_t) {
    for (unsigned number = 0; number <= 0xFF; number += 0x11) {
      (void)corvqxia::system::dmiString(header, static_cast<std::uint8_t>(number));
    }
    return true;
  });
  return 0;
}
