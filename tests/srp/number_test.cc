#include "lib/srp/number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace corvqxia::srp {
namespace {

TEST(NumberFromStringTest, ParsesHexadecimalText) {
  struct Case {
    const char* text;
    std::vector<std::uint8_t> bytes;  // none: zero
  };
  const Case cases[] = {
      {"1f", {0x1F}},
      {"0x1F2a", {0x1F, 0x2A}},
      {"1F 2A 3B", {0x1F, 0x2A, 0x3B}},
      {" 0x 0102", {0x01, 0x02}},
      // Leading zero bytes do not survive: a salt "00A1..." becomes the bytes A1...
      {"00A1B2", {0xA1, 0xB2}},
      {"000", {}},
      {"", {}},
      {"0x", {}},
      {"   ", {}},
      {"12g4", {}},
      {"-5", {}},
      {"+5", {}},
      {"0X1F", {}},
      {"1f\n", {}},
  };
  for (const Case& c : cases) {
    const Number number = NumberFromString(c.text);
    EXPECT_EQ(number.Bytes(), c.bytes) << '"' << c.text << '"';
    EXPECT_EQ(number.IsZero(), c.bytes.empty()) << '"' << c.text << '"';
  }
}

TEST(NumberTest, BytesAndHexAreMinimal) {
  const std::vector<std::uint8_t> bytes = {0, 0, 0x0A, 0xBC};
  const Number number = Number::FromBytes(bytes);
  EXPECT_EQ(number.Bytes(), (std::vector<std::uint8_t>{0x0A, 0xBC}));
  EXPECT_EQ(number.Hex(), "0ABC");
  EXPECT_EQ(Number().Hex(), "0");
  EXPECT_EQ(Number(19), NumberFromString("13"));
}

TEST(NumberTest, CopiesAreIndependent) {
  Number first(5);
  Number second = first;
  second = Number(7);
  EXPECT_EQ(first, Number(5));
  Number moved = std::move(second);
  EXPECT_EQ(moved, Number(7));
  second = first;
  EXPECT_EQ(second, Number(5));
}

}  // namespace
}  // namespace corvqxia::srp
