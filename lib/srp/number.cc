#include "lib/srp/number.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <memory>
#include <new>
#include <utility>

namespace corvqxia::srp {
namespace {

BIGNUM* NewBignum() {
  BIGNUM* bn = BN_new();
  if (bn == nullptr) throw std::bad_alloc();
  return bn;
}

void CheckAllocation(const void* result) {
  if (result == nullptr) throw std::bad_alloc();
}

struct OpenSslFree {
  void operator()(char* text) const { OPENSSL_free(text); }
};

}  // namespace

Number::Number() : bn_(NewBignum()) {}

Number::Number(unsigned long word) : Number() {
  if (BN_set_word(bn_, word) != 1) throw std::bad_alloc();
}

Number Number::FromBytes(std::span<const std::uint8_t> bytes) {
  Number number;
  CheckAllocation(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), number.bn_));
  return number;
}

Number::Number(const Number& other) : bn_(BN_dup(other.bn_)) { CheckAllocation(bn_); }

Number& Number::operator=(const Number& other) {
  Number copy(other);
  std::swap(bn_, copy.bn_);
  return *this;
}

Number::Number(Number&& other) noexcept : bn_(std::exchange(other.bn_, nullptr)) {}

Number& Number::operator=(Number&& other) noexcept {
  std::swap(bn_, other.bn_);
  return *this;
}

Number::~Number() { BN_clear_free(bn_); }

std::vector<std::uint8_t> Number::Bytes() const {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(BN_num_bytes(bn_)));
  BN_bn2bin(bn_, bytes.data());
  return bytes;
}

std::string Number::Hex() const {
  const std::unique_ptr<char, OpenSslFree> hex(BN_bn2hex(bn_));
  CheckAllocation(hex.get());
  return hex.get();
}

Number NumberFromString(std::string_view text) {
  std::string digits;
  std::copy_if(text.begin(), text.end(), std::back_inserter(digits),
               [](char c) { return c != ' '; });
  if (digits.starts_with("0x")) digits.erase(0, 2);
  Number number;
  const bool hexadecimal = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
  });
  BIGNUM* parsed = number.get();
  if (!hexadecimal || BN_hex2bn(&parsed, digits.c_str()) == 0) return Number();
  return number;
}

}  // namespace corvqxia::srp
