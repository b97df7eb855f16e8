#include "lib/device_uuid/fnv1.h"

namespace corvqxia::device_uuid {
namespace {

// The offset basis 0x6c62272e07bb014262b821756295c58d in two halves.
constexpr std::uint64_t kOffsetHigh = 0x6c62272e07bb0142;
constexpr std::uint64_t kOffsetLow = 0x62b821756295c58d;
// The prime is 2^88 + 0x13b: a shift by 88 bits plus a small factor.
constexpr std::uint64_t kPrimeLow = 0x13b;
constexpr int kPrimeShift = 88 - 64;

}  // namespace

std::array<std::uint8_t, 16> Fnv1Sum128(std::string_view data) {
  std::uint64_t high = kOffsetHigh;
  std::uint64_t low = kOffsetLow;
  for (const char c : data) {
    // (high, low) * 0x13b, modulo 2^128: the factor fits in 9 bits, so each 32-bit half of `low`
    // times it fits in 41 bits.
    const std::uint64_t low_part = (low & 0xffffffff) * kPrimeLow;
    const std::uint64_t high_part = (low >> 32) * kPrimeLow;
    const std::uint64_t product_low = low_part + (high_part << 32);
    const std::uint64_t carry = product_low < low_part ? 1 : 0;
    const std::uint64_t product_high = (high_part >> 32) + carry + high * kPrimeLow;
    // Plus (high, low) << 88, of which only `low` shifted by 24 stays below 2^128.
    high = product_high + (low << kPrimeShift);
    low = product_low ^ static_cast<std::uint8_t>(c);
  }
  std::array<std::uint8_t, 16> digest{};
  for (int i = 0; i < 8; ++i) {
    digest[i] = static_cast<std::uint8_t>(high >> (56 - 8 * i));
    digest[8 + i] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
  }
  return digest;
}

}  // namespace corvqxia::device_uuid
