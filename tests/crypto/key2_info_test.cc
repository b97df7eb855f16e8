#include "lib/crypto/key2_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/crypto/test_util.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::crypto {
namespace {

using crypto_testing::Hex;

constexpr char kSaltBase64[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr char kSaltHex[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

struct Decoded {
  std::string json;
  std::int64_t version;
  std::string salt_hex;
  std::string body_hex;
};

class Key2InfoDecodeTest : public ::testing::TestWithParam<Decoded> {};

TEST_P(Key2InfoDecodeTest, ReadsTheFields) {
  Key2Info info;
  ASSERT_TRUE(DecodeJson(GetParam().json, info).ok()) << GetParam().json;
  EXPECT_EQ(info.Version, GetParam().version);
  EXPECT_EQ(Hex(info.Salt), GetParam().salt_hex);
  EXPECT_EQ(Hex(info.Body), GetParam().body_hex);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Key2InfoDecodeTest,
    ::testing::Values(
        Decoded{R"({"version":1})", 1, "", ""},
        Decoded{std::string(R"({"version":2,"s":")") + kSaltBase64 + "\"}", 2, kSaltHex, ""},
        Decoded{R"({"VERSION":1,"B":"AKs=","S":null,"extra":[1,{"a":2}]})", 1, "", "00ab"},
        Decoded{R"( {"b":"AKs=","version":7} )", 7, "", "00ab"},
        Decoded{R"({"version":null,"s":"","b":"AAAA"})", 0, "", "000000"},
        Decoded{R"({})", 0, "", ""}));

struct Corrupt {
  std::string json;
  std::string error;
};

class Key2InfoCorruptTest : public ::testing::TestWithParam<Corrupt> {};

TEST_P(Key2InfoCorruptTest, IsRefusedAndLeavesTheRecordAlone) {
  corvqxia::testing::TempMachineRoot machine;
  machine.WriteDataFile("k2", GetParam().json);
  Key2Info info;
  info.Version = 2;
  info.Body = SecretBytes{1, 2, 3};
  Error error = info.LoadFromFile(machine.DataPath("k2"));
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.Message(), GetParam().error);
  EXPECT_EQ(info.Version, 2);
  EXPECT_EQ(Hex(info.Body), "010203");
}

INSTANTIATE_TEST_SUITE_P(
    Files, Key2InfoCorruptTest,
    ::testing::Values(
        Corrupt{"", "json: unexpected end of JSON input"},
        Corrupt{"[1]", "json: expected object, got array"},
        Corrupt{R"({"version":"1"})", "json: version: expected integer, got string"},
        Corrupt{R"({"version":1.5})",
                "json: version: expected an integer, got a number with a fraction or exponent"},
        Corrupt{R"({"version":18446744073709551615})", "json: version: integer out of range"},
        Corrupt{R"({"version":1,"b":"c2Vjc*mV0"})", "json: b: invalid Base64 text"},
        Corrupt{R"({"s":42})", "json: s: expected Base64 string, got number"}));

TEST(Key2InfoTest, EncodesCompactlyInKeyOrderLeavingOutEmptyBytes) {
  Key2Info info;
  info.Version = 1;
  EXPECT_EQ(*EncodeJson(info), R"({"version":1})");
  info.Version = 2;
  info.Body = SecretBytes{0x00, 0xAB};
  EXPECT_EQ(*EncodeJson(info), R"({"version":2,"b":"AKs="})");
  info.Salt = SecretBytes{0xFB, 0xFF};
  EXPECT_EQ(*EncodeJson(info), R"({"version":2,"s":"+/8=","b":"AKs="})");
}

TEST(Key2InfoTest, SavesForTheOwnerOnlyAndLoadsBack) {
  corvqxia::testing::TempMachineRoot machine;
  const std::string path = machine.DataPath("k2");
  Key2Info saved;
  saved.Version = 1;
  saved.Body = SecretBytes(32, 0x5C);
  ASSERT_TRUE(saved.SaveToFile(path).ok());
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  Key2Info loaded;
  ASSERT_TRUE(loaded.LoadFromFile(path).ok());
  EXPECT_EQ(loaded.Version, 1);
  EXPECT_TRUE(loaded.Salt.empty());
  EXPECT_EQ(loaded.Body, saved.Body);
}

TEST(Key2InfoTest, LoadingAMissingFileFails) {
  corvqxia::testing::TempMachineRoot machine;
  Key2Info info;
  Error error = info.LoadFromFile(machine.DataPath("k2"));
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.SystemCode(), ENOENT);
}

}  // namespace
}  // namespace corvqxia::crypto
