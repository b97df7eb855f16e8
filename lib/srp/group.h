#pragma once

// The groups of SRP-6a (the primes of RFC 5054, Appendix A) and the arithmetic over them.

#include <openssl/bn.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "lib/srp/number.h"
#include "lib/utils/error.h"

namespace corvqxia::srp {

struct MontgomeryFree {
  void operator()(BN_MONT_CTX* mont) const { BN_MONT_CTX_free(mont); }
};

struct Group {
  Number g;
  Number n;
  std::string Label;
  // Bytes of the ephemeral secret the group asks for (the engine draws at least 32).
  std::size_t ExponentSize = 0;
  // The Montgomery context of n, made once with the group and only read afterwards; null when n
  // is not an odd number above 1.
  std::unique_ptr<BN_MONT_CTX, MontgomeryFree> mont;
  // Whether n is known to be prime, as the table's are: a value then shares a factor with n only
  // when it is a multiple of n, and the costly gcd of a public value's check is skipped.
  bool nIsPrime = false;
};

// Keys of the group table.
inline constexpr int kGroup2048 = 3;
inline constexpr int kGroup3072 = 4;
inline constexpr int kGroup4096 = 5;
inline constexpr int kGroup6144 = 6;
inline constexpr int kGroup8192 = 7;

// The group of `key` (kGroup2048 to kGroup8192), or nullptr for another key. The table is parsed
// once, on first use, and only read afterwards: safe from any thread.
const Group* FindGroup(int key);

// A group of generator `g` and the modulus written in hexadecimal as `modulus_hex`, not known to
// be prime.
Group MakeGroup(unsigned long g, std::string_view modulus_hex, std::string label,
                std::size_t exponent_size);

// RFC 5054's multiplier k = H(N || PAD(g)), g left-padded with zero bytes to the length of N.
Result<Number> Multiplier(const Group& group);

// base^exponent mod N in constant time, over the group's Montgomery context. `ctx` is scratch
// space to reuse across calls, or nullptr for a new one.
Result<Number> ModExp(const Group& group, const Number& base, const Number& exponent,
                      BN_CTX* ctx = nullptr);

}  // namespace corvqxia::srp
