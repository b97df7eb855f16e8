#pragma once

// The emulated machine's firmware: its SMBIOS data in Windows/System32/firmware/RSMB.bin under the
// machine root, exactly as the 'RSMB' firmware-table call returns it (8-byte header, then the
// structure table). Without that file the machine shows the host's tables
// (/sys/firmware/dmi/tables) where readable. The state file "firmware.json" (see state_store.h)
// records where RSMB.bin came from: {"origin": "synthesised"} when it was made for a host without
// SMBIOS tables, {"origin": "host"} when it started as a copy of the host's.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/error.h"

namespace corvqxia::platform::emulated {

inline constexpr char kFirmwareStateFile[] = "firmware.json";

std::string FirmwareTablePath();

// The machine's raw SMBIOS data: RSMB.bin when present, else the host's; none when neither exists.
Result<std::optional<std::vector<std::uint8_t>>> ReadFirmwareTable();

// Replaces RSMB.bin, under the state lock, with the machine's current raw SMBIOS data as `change`
// leaves it; `change` gets an empty table when the machine has none and must leave a table of at
// least the 8-byte header. An error from `change` leaves everything as it was.
Error UpdateFirmwareTable(const std::function<Error(std::vector<std::uint8_t>& table)>& change);

// The synthesised SMBIOS data (SynthesisedSmbiosData of linux/host_facts.h) of an emulated Windows
// machine holding `uuid` (stored as given) and `serial_number`.
std::vector<std::uint8_t> SynthesiseFirmwareTable(const std::array<std::uint8_t, 16>& uuid,
                                                  std::string_view serial_number);

}  // namespace corvqxia::platform::emulated
