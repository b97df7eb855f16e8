#pragma once

// The 128-bit FNV-1 hash (multiply, then xor each byte; not FNV-1a), with the standard offset
// basis and prime.

#include <array>
#include <cstdint>
#include <string_view>

namespace corvqxia::device_uuid {

// The digest of `data`, most significant byte first.
std::array<std::uint8_t, 16> Fnv1Sum128(std::string_view data);

}  // namespace corvqxia::device_uuid
