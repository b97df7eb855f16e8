#include "lib/crypto/encryption.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/platform/secure_memory.h"
#include "tests/crypto/test_util.h"

namespace corvqxia::crypto {
namespace {

using crypto_testing::Bytes;
using crypto_testing::FromHex;
using crypto_testing::Hex;

constexpr char kAuthenticationFailed[] = "failed to decrypt (message authentication failed)";

// The published GCM test cases 3, 9 and 15: one plain text under AES-128, -192 and -256.
struct KnownAnswer {
  std::string key;
  std::string ciphertext;
  std::string tag;
};

constexpr char kNonce[] = "cafebabefacedbaddecaf888";
constexpr char kPlain[] =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";

class KnownAnswerTest : public ::testing::TestWithParam<KnownAnswer> {};

TEST_P(KnownAnswerTest, DecryptsNonceCiphertextTagLayout) {
  const KnownAnswer& answer = GetParam();
  const std::vector<std::uint8_t> data = FromHex(kNonce + answer.ciphertext + answer.tag);
  Result<SecretBytes> plain = Decrypt(data, FromHex(answer.key));
  ASSERT_TRUE(plain.ok()) << plain.error().Message();
  EXPECT_EQ(Hex(*plain), kPlain);
}

TEST_P(KnownAnswerTest, RoundTripsWithAFreshNonce) {
  const std::vector<std::uint8_t> key = FromHex(GetParam().key);
  const std::vector<std::uint8_t> plain = FromHex(kPlain);
  Result<std::vector<std::uint8_t>> sealed = Encrypt(plain, key);
  ASSERT_TRUE(sealed.ok()) << sealed.error().Message();
  ASSERT_EQ(sealed->size(), kNonceSize + plain.size() + kTagSize);
  Result<SecretBytes> opened = Decrypt(*sealed, key);
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  EXPECT_EQ(Hex(*opened), kPlain);
}

INSTANTIATE_TEST_SUITE_P(
    GcmTestCases, KnownAnswerTest,
    ::testing::Values(
        KnownAnswer{"feffe9928665731c6d6a8f9467308308",
                    "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
                    "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
                    "4d5c2af327cd64a62cf35abd2ba6fab4"},
        KnownAnswer{"feffe9928665731c6d6a8f9467308308feffe9928665731c",
                    "3980ca0b3c00e841eb06fac4872a2757859e1ceaa6efd984628593b40ca1e19c"
                    "7d773d00c144c525ac619d18c84a3f4718e2448b2fe324d9ccda2710acade256",
                    "9924a7c8587336bfb118024db8674a14"},
        KnownAnswer{"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
                    "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
                    "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
                    "b094dac5d93471bdec1a502270e3cc6c"}));

TEST(EncryptionTest, FiveBytesBecomeThirtyThreeAndAnyFlippedByteFailsToDecrypt) {
  const std::vector<std::uint8_t> key(32, 0x42);
  Result<std::vector<std::uint8_t>> sealed = Encrypt(Bytes("hello"), key);
  ASSERT_TRUE(sealed.ok()) << sealed.error().Message();
  ASSERT_EQ(sealed->size(), 33u);
  Result<SecretBytes> opened = Decrypt(*sealed, key);
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  EXPECT_EQ(std::string(opened->begin(), opened->end()), "hello");

  for (std::size_t i = 0; i < sealed->size(); ++i) {
    std::vector<std::uint8_t> tampered = *sealed;
    tampered[i] ^= 0x01;
    Result<SecretBytes> result = Decrypt(tampered, key);
    ASSERT_FALSE(result.ok()) << "byte " << i;
    EXPECT_EQ(result.error().Message(), kAuthenticationFailed) << "byte " << i;
  }
}

TEST(EncryptionTest, AnotherKeyOfTheSameLengthDoesNotAuthenticate) {
  Result<std::vector<std::uint8_t>> sealed =
      Encrypt(Bytes("secret"), std::vector<std::uint8_t>(16, 1));
  ASSERT_TRUE(sealed.ok());
  Result<SecretBytes> opened = Decrypt(*sealed, std::vector<std::uint8_t>(16, 2));
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().Message(), kAuthenticationFailed);
}

TEST(EncryptionTest, EmptyPlainDataIsNonceAndTag) {
  const std::vector<std::uint8_t> key(24, 7);
  Result<std::vector<std::uint8_t>> sealed = Encrypt({}, key);
  ASSERT_TRUE(sealed.ok()) << sealed.error().Message();
  EXPECT_EQ(sealed->size(), kNonceSize + kTagSize);
  Result<SecretBytes> opened = Decrypt(*sealed, key);
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  EXPECT_TRUE(opened->empty());
}

class WrongKeySizeTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(WrongKeySizeTest, FailsToMakeTheCipher) {
  const std::vector<std::uint8_t> key(GetParam(), 0x11);
  const std::string expected =
      "failed to new cipher (invalid key size " + std::to_string(GetParam()) + ")";
  Result<std::vector<std::uint8_t>> sealed = Encrypt(Bytes("plain"), key);
  ASSERT_FALSE(sealed.ok());
  EXPECT_EQ(sealed.error().Message(), expected);
  Result<SecretBytes> opened = Decrypt(std::vector<std::uint8_t>(40, 0), key);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().Message(), expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WrongKeySizeTest, ::testing::Values(0, 1, 15, 17, 31, 33, 64));

// Data of every length up to a sealed short message, placed right before a page that cannot be
// read: Decrypt refuses it without reading past its end.
TEST(EncryptionTest, ShortOrForgedDataFailsWithoutReadingBeyondIt) {
  const std::size_t page = platform::PageSize();
  auto pages = platform::AllocatePages(2 * page);
  ASSERT_TRUE(pages.ok());
  ASSERT_TRUE(platform::ProtectPages(pages->subspan(page), platform::PageAccess::kNoAccess).ok());
  const std::vector<std::uint8_t> key(32, 9);
  for (std::size_t size = 0; size <= kNonceSize + kTagSize + 4; ++size) {
    const std::span<std::uint8_t> data = pages->subspan(page - size, size);
    std::fill(data.begin(), data.end(), static_cast<std::uint8_t>(size));
    Result<SecretBytes> opened = Decrypt(data, key);
    ASSERT_FALSE(opened.ok()) << size;
    EXPECT_EQ(opened.error().Message().rfind("failed to decrypt (", 0), 0u)
        << size << ": " << opened.error().Message();
  }
  EXPECT_TRUE(platform::FreePages(*pages).ok());
}

TEST(EncryptionTest, NoncesAreNeverRepeatedAcrossThreads) {
  const std::vector<std::uint8_t> key(16, 3);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 400;  // more than one refill of the nonce buffer each
  std::vector<std::vector<std::string>> nonces(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        Result<std::vector<std::uint8_t>> sealed = Encrypt(Bytes("x"), key);
        ASSERT_TRUE(sealed.ok());
        nonces[t].push_back(Hex(std::span(*sealed).first(kNonceSize)));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> unique;
  for (const auto& list : nonces) unique.insert(list.begin(), list.end());
  EXPECT_EQ(unique.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace corvqxia::crypto
