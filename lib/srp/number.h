#pragma once

// The big numbers of SRP-6a: non-negative integers on OpenSSL's BIGNUM. Every number is wiped
// when freed, so a private exponent or a premaster secret leaves nothing behind on the heap.

#include <openssl/bn.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvqxia::srp {

class Number {
 public:
  // Zero. Allocation failure throws std::bad_alloc, as a standard container does.
  Number();
  explicit Number(unsigned long word);
  // The unsigned big-endian number of `bytes`; leading zero bytes do not count.
  static Number FromBytes(std::span<const std::uint8_t> bytes);

  Number(const Number& other);
  Number& operator=(const Number& other);
  // A moved-from number may only be assigned to or destroyed.
  Number(Number&& other) noexcept;
  Number& operator=(Number&& other) noexcept;
  ~Number();

  bool IsZero() const { return BN_is_zero(bn_) == 1; }
  // The minimal unsigned big-endian bytes (none for zero): how a number enters a hash and leaves
  // the engine.
  std::vector<std::uint8_t> Bytes() const;
  // Upper-case hexadecimal without leading zero bytes ("0" for zero).
  std::string Hex() const;

  // Marks the number as secret: OpenSSL then takes its constant-time paths with it.
  void SetSecret() { BN_set_flags(bn_, BN_FLG_CONSTTIME); }

  BIGNUM* get() { return bn_; }
  const BIGNUM* get() const { return bn_; }

  friend bool operator==(const Number& a, const Number& b) { return BN_cmp(a.bn_, b.bn_) == 0; }

 private:
  BIGNUM* bn_;
};

// Parses hexadecimal text: every space is removed, then a leading "0x"; the rest must be
// hexadecimal digits. Text that does not parse (empty, a sign, any other character) yields zero.
Number NumberFromString(std::string_view text);

}  // namespace corvqxia::srp
