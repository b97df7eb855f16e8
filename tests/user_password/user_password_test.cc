// OpenSSL's table of the RFC 5054 groups is deprecated API; it serves here as an independent copy
// of the group to check ours against.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "tools/user_password/user_password.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/srp.h>

#include <array>
#include <memory>
#include <vector>

#include "tests/support/salt_bytes.h"

namespace corvqxia::tools::user_password {
namespace {

using corvqxia::testing::SaltBytes;

std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t byte : bytes) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0xF]);
  }
  return hex;
}

struct BignumFree {
  void operator()(BIGNUM* number) const { BN_free(number); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;

// Computed with Python's hashlib.pbkdf2_hmac("sha256", (id + ":" + password).encode(), salt, n, 32)
// and pow(2, x, N) over the RFC 5054 2048-bit prime.
TEST(UserPasswordTest, KnownAnswers) {
  struct Case {
    const char* user_id;
    const char* password;
    std::vector<std::uint8_t> salt;
    std::int64_t iterations;
    const char* hash_meta;
    const char* x;
    const char* salt_hex;
    const char* verifier;
  };
  const Case cases[] = {
      {"u-1",
       "correct horse",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       1000,
       R"({"iterations":1000})",
       "43add3acb5887f3f1d531ae04f7f9dfcf73bbdcbd3943db4e5095be30ea5c092",
       "0102030405060708090A0B0C0D0E0F10",
       "7D14F90734AE350E744DC2BF27B5F9FFE7C0D7E563D239832EA04C9CAA1CA4D0667CC921CAC67209A0B107EC1CC"
       "E7EFCA0FA0E8775F9BB730CA9557D77D690F68EA023D9F79CDF1561EA106860CBA79D54A0590EA4086E2786D009"
       "F"
       "3891F2FDAEFC824C720912F92D0940FA6387414CA3E957203F9686C1E9CBBA973A261C27BE18CF2A92B18FCCF8B"
       "0"
       "6C2DDB58464A7FE68819F0638E1B288F17159AEE3A3FE9B1FD858E5EFEBEAF055365C2E03543361231A06133C8F"
       "B"
       "8D29C477DE7C74ABFCF713EABC040B42BCDFD83C8CEFE14471029D40519ECB8A8FB640A171A2B6D248C7575215C"
       "8"
       "AE10DC16B389524BF39F115D51625C4D839A526564D684A70E2D8"},
      {"7f3c2a9e-0b1d-4c55-9e21-5d6a8f0c1b22",
       "p\xC3\xA4ssw\xC3\xB6rd \xF0\x9F\x94\x91",
       {0xff, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd,
        0xee},
       2500,
       R"({"iterations":2500})",
       "81dbae45e1dc3e6d11da312a65a659de908a2b1eeb5f58ead3f957e3b7746593",
       "FF00112233445566778899AABBCCDDEE",
       "1D1A89E4CC65D7410FAA189350FEA17AAA82FDE4910F2D130307309DB1B202596044D613945487E8991B166E130"
       "3302E2008D4FC24AE61863C7F307F49D3DC148D6BE4BED963805A1E762684D2B9152C289C361860921B3F1DC368"
       "3CD1CA98FC0B7D9762364BF56DE10858FD39FFEFF8BA63E49BE8CE8E15E0F02B9111C83A05E8F4DE09F0D8DA554"
       "04EC296E92C4CAE76C286DF9CB5478B306AC340A495BDE2E42BA8D85468ABF645BC38B636C54DBC228237B204F4"
       "8AE12D5FF91E72123C96D37FF5750A7288CC3E27D140EDE82279E3ED692FD265A89B6C210D88A0CB7CE9AEC16BE"
       "429D0E9523E35FD57984A1EB974BE9073246C343002E4D773B80978AD"},
  };
  for (const Case& c : cases) {
    const Result<crypto::SecretBytes> x =
        DeriveX(c.user_id, c.password, c.salt, HashMeta{c.iterations});
    ASSERT_TRUE(x.ok()) << x.error().Message();
    EXPECT_EQ(Hex(*x), c.x) << c.user_id;
    const Result<PasswordRecord> record =
        MakePasswordRecord(c.user_id, c.password, c.salt, c.iterations);
    ASSERT_TRUE(record.ok()) << record.error().Message();
    EXPECT_EQ(record->HashType, "pbkdf2-sha256");
    EXPECT_EQ(record->HashMeta, c.hash_meta);
    EXPECT_EQ(record->SrpSalt, c.salt_hex);
    EXPECT_EQ(record->SrpVerifier, c.verifier) << c.user_id;
  }
}

TEST(UserPasswordTest, TheVerifierIsOverTheRfc5054Group2048) {
  const SRP_gN* group = SRP_get_default_gN("2048");
  ASSERT_NE(group, nullptr);
  const std::vector<std::uint8_t> salt = {0x5a, 1, 2, 3};
  const Result<crypto::SecretBytes> x = DeriveX("u-2", "secret", salt, HashMeta{kMinIterations});
  const Result<PasswordRecord> record = MakePasswordRecord("u-2", "secret", salt, kMinIterations);
  ASSERT_TRUE(x.ok() && record.ok());
  const Bignum x_number(BN_bin2bn(x->data(), static_cast<int>(x->size()), nullptr));
  const Bignum expected(BN_new());
  BN_CTX* ctx = BN_CTX_new();
  ASSERT_EQ(BN_mod_exp(expected.get(), group->g, x_number.get(), group->N, ctx), 1);
  BN_CTX_free(ctx);
  char* hex = BN_bn2hex(expected.get());
  EXPECT_EQ(record->SrpVerifier, hex);
  OPENSSL_free(hex);
}

TEST(UserPasswordTest, EveryNewPasswordGetsANewSaltAndTheClientDerivesTheSameVerifier) {
  const Result<PasswordRecord> first = NewPasswordRecord("u-3", "same password", kMinIterations);
  const Result<PasswordRecord> second = NewPasswordRecord("u-3", "same password", kMinIterations);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(first->SrpSalt, second->SrpSalt);
  EXPECT_NE(first->SrpVerifier, second->SrpVerifier);
  for (const PasswordRecord* record : {&*first, &*second}) {
    // What the sign-in client gets and does: the salt's minimal bytes, hash_type and hash_meta.
    const std::vector<std::uint8_t> salt = SaltBytes(record->SrpSalt);
    EXPECT_EQ(salt.size(), kSaltSize);
    const Result<HashMeta> meta = ParseHashMeta(record->HashType, record->HashMeta);
    ASSERT_TRUE(meta.ok()) << meta.error().Message();
    EXPECT_EQ(meta->Iterations, kMinIterations);
    const Result<PasswordRecord> again =
        MakePasswordRecord("u-3", "same password", salt, meta->Iterations);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->SrpVerifier, record->SrpVerifier);
  }
  // Another user with the same password and salt has another verifier.
  const Result<PasswordRecord> other =
      MakePasswordRecord("u-4", "same password", SaltBytes(first->SrpSalt), kMinIterations);
  ASSERT_TRUE(other.ok());
  EXPECT_NE(other->SrpVerifier, first->SrpVerifier);
}

TEST(UserPasswordTest, RefusesBadParameters) {
  struct Case {
    const char* hash_type;
    const char* hash_meta;
  };
  for (const Case& c :
       {Case{"sha256", R"({"iterations":1000})"}, Case{"pbkdf2-sha256", "{}"},
        Case{"pbkdf2-sha256", R"({"iterations":999})"},
        Case{"pbkdf2-sha256", R"({"iterations":10000001})"},
        Case{"pbkdf2-sha256", R"({"iterations":"1000"})"}, Case{"pbkdf2-sha256", "not json"}}) {
    EXPECT_FALSE(ParseHashMeta(c.hash_type, c.hash_meta).ok()) << c.hash_type << " " << c.hash_meta;
  }
  EXPECT_TRUE(ParseHashMeta("pbkdf2-sha256", R"({"iterations":600000})").ok());
  const std::vector<std::uint8_t> leading_zero = {0, 1, 2};
  EXPECT_FALSE(MakePasswordRecord("u", "p", leading_zero, kMinIterations).ok());
  EXPECT_FALSE(MakePasswordRecord("u", "p", {}, kMinIterations).ok());
  EXPECT_FALSE(DeriveX("u", "p", std::vector<std::uint8_t>{1}, HashMeta{1}).ok());
}

}  // namespace
}  // namespace corvqxia::tools::user_password
