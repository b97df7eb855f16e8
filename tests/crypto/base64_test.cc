#include "lib/crypto/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/crypto/test_util.h"

namespace corvqxia::crypto {
namespace {

using crypto_testing::Bytes;

struct Vector {
  std::string plain;
  std::string text;
};

class Base64VectorTest : public ::testing::TestWithParam<Vector> {};

TEST_P(Base64VectorTest, EncodesAndDecodes) {
  const Vector& vector = GetParam();
  EXPECT_EQ(Base64Encode(Bytes(vector.plain)), vector.text);
  Result<SecretBytes> decoded = Base64Decode(vector.text);
  ASSERT_TRUE(decoded.ok()) << decoded.error().Message();
  EXPECT_EQ(std::string(decoded->begin(), decoded->end()), vector.plain);
}

// RFC 4648 section 10, and a secret's two bytes 0x00 0xAB.
INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64VectorTest,
                         ::testing::Values(Vector{"", ""}, Vector{"f", "Zg=="},
                                           Vector{"fo", "Zm8="}, Vector{"foo", "Zm9v"},
                                           Vector{"foob", "Zm9vYg=="}, Vector{"fooba", "Zm9vYmE="},
                                           Vector{"foobar", "Zm9vYmFy"},
                                           Vector{std::string("\x00\xab", 2), "AKs="},
                                           Vector{"\xfb\xff", "+/8="}));

TEST(Base64Test, EncodeWritesNothingBeyondItsText) {
  for (std::size_t size = 1; size <= 7; ++size) {
    const std::vector<std::uint8_t> plain(size, 0xA5);
    std::string out(Base64EncodedSize(size) + 1, '#');
    Base64EncodeTo(plain, std::span<char>(out.data(), out.size() - 1));
    EXPECT_EQ(out.back(), '#') << size;
    EXPECT_EQ(out.substr(0, out.size() - 1), Base64Encode(plain));
  }
}

struct Invalid {
  std::string text;
  std::string error;
};

class Base64InvalidTest : public ::testing::TestWithParam<Invalid> {};

TEST_P(Base64InvalidTest, IsRefusedWithThePosition) {
  Result<SecretBytes> decoded = Base64Decode(GetParam().text);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().Message(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Strict, Base64InvalidTest,
                         ::testing::Values(Invalid{"AKs", "illegal base64 data at input byte 0"},
                                           Invalid{"AKs=Z", "illegal base64 data at input byte 3"},
                                           Invalid{"QU=D", "illegal base64 data at input byte 2"},
                                           Invalid{"A===", "illegal base64 data at input byte 1"},
                                           Invalid{"====", "illegal base64 data at input byte 0"},
                                           Invalid{"AK s", "illegal base64 data at input byte 2"},
                                           Invalid{"AKs=\n", "illegal base64 data at input byte 3"},
                                           Invalid{"Zm9v-_==",
                                                   "illegal base64 data at input byte 4"}));

}  // namespace
}  // namespace corvqxia::crypto
