#include "lib/crypto/protector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "lib/crypto/base64.h"
#include "lib/platform/secure_memory.h"
#include "tests/crypto/test_util.h"

namespace corvqxia::crypto {
namespace {

using crypto_testing::Count;
using crypto_testing::Hex;
using crypto_testing::LogCapture;

bool AllZero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char b) { return b == 0; });
}
bool AllZero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

void WriteInto(const std::uint8_t* address) { *const_cast<volatile std::uint8_t*>(address) = 0x55; }

std::vector<std::uint8_t> Secret(std::size_t size) {
  std::vector<std::uint8_t> secret(size);
  for (std::size_t i = 0; i < size; ++i) secret[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return secret;
}

std::string Text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

class ProtectorTest : public ::testing::Test {
 protected:
  LockedMemoryPool pool_{platform::PageSize()};
};

TEST_F(ProtectorTest, SetTakesThePageAndWipesTheInput) {
  Protector protector(pool_);
  EXPECT_TRUE(protector.IsEmpty());
  std::vector<std::uint8_t> secret = Secret(40);
  const std::vector<std::uint8_t> expected = secret;

  ASSERT_TRUE(protector.Set(secret).ok());
  EXPECT_FALSE(protector.IsEmpty());
  EXPECT_TRUE(AllZero(secret));
  EXPECT_EQ(pool_.IdleCount(), LockedMemoryPool::kCapacity - 1);
  EXPECT_TRUE(
      std::equal(protector.raw().begin(), protector.raw().end(), expected.begin(), expected.end()));
}

TEST_F(ProtectorTest, EmptySecretIsRefusedAndKeepsTheSecretHeld) {
  Protector protector(pool_);
  std::string first = "first";
  ASSERT_TRUE(protector.Set(first).ok());
  std::vector<std::uint8_t> nothing;

  Error error = protector.Set(nothing);
  EXPECT_EQ(error.Message(), "alloc without data");
  EXPECT_EQ(protector.NewString().text, "first");
}

TEST(MaxSecretSizeTest, FollowsThePageLayout) {
  EXPECT_EQ(MaxSecretSize(4096), 768u);
  EXPECT_EQ(MaxSecretSize(8192), 1536u);
  EXPECT_EQ(MaxSecretSize(16384), 3072u);
}

TEST_F(ProtectorTest, TheLargestSecretFillsThePageWithAllThreeTexts) {
  const std::size_t size = MaxSecretSize(platform::PageSize());
  if (platform::PageSize() == 4096) {
    EXPECT_EQ(size, 768u);
  }
  std::vector<std::uint8_t> secret = Secret(size);
  const std::vector<std::uint8_t> expected = secret;
  Protector protector(pool_);
  ASSERT_TRUE(protector.Set(secret).ok());

  const ProtectedText raw = protector.NewString();
  const ProtectedText hex = protector.NewHexString();
  const ProtectedText base64 = protector.NewBase64String();
  ASSERT_TRUE(raw.error.ok() && hex.error.ok() && base64.error.ok());
  EXPECT_EQ(raw.text, Text(expected));
  EXPECT_EQ(hex.text, Hex(expected));
  EXPECT_EQ(base64.text, Base64Encode(expected));
  // The Base64 text ends exactly at the end of the page.
  const auto* page_start = protector.raw().data();
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(base64.text.data() + base64.text.size()),
            page_start + 4 * size + Base64EncodedSize(size));
}

TEST_F(ProtectorTest, ASecretOneByteTooLargeIsRefusedBeforeTakingAPage) {
  Protector protector(pool_);
  std::string held = "held";
  ASSERT_TRUE(protector.Set(held).ok());
  const std::size_t idle = pool_.IdleCount();
  std::vector<std::uint8_t> secret = Secret(MaxSecretSize(platform::PageSize()) + 1);

  Error error = protector.Set(secret);
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.Message(), "secret of " + std::to_string(secret.size()) +
                                 " bytes does not fit into a protected page (at most " +
                                 std::to_string(secret.size() - 1) + ")");
  EXPECT_EQ(pool_.IdleCount(), idle);
  EXPECT_EQ(protector.NewString().text, "held");
  // Set consumes its input whatever the outcome.
  EXPECT_TRUE(AllZero(secret));
}

TEST_F(ProtectorTest, DerivedTextsOfTwoBytes) {
  Protector protector(pool_);
  std::vector<std::uint8_t> secret = {0x00, 0xAB};
  ASSERT_TRUE(protector.Set(secret).ok());
  EXPECT_EQ(protector.NewHexString().text, "00ab");
  EXPECT_EQ(protector.NewBase64String().text, "AKs=");
  EXPECT_EQ(protector.NewRandomKeyString().text, "AKs=");
  EXPECT_EQ(protector.NewString().text, std::string("\x00\xab", 2));
}

TEST_F(ProtectorTest, AskingTwiceGivesTheSameTextAndOneDestroyWipesItForEveryHolder) {
  Protector protector(pool_);
  std::string secret = "0123456789";
  ASSERT_TRUE(protector.Set(secret).ok());
  const std::string_view first = protector.NewHexString().text;
  const std::string_view second = protector.NewHexString().text;
  EXPECT_EQ(first.data(), second.data());
  EXPECT_EQ(first, "30313233343536373839");

  ASSERT_TRUE(protector.DestroyHexString().ok());
  EXPECT_TRUE(AllZero(first));
  EXPECT_EQ(second.size(), 20u);  // the holders' views now read zeros
  EXPECT_TRUE(AllZero(second));
  // Filled again on request.
  EXPECT_EQ(protector.NewHexString().text, "30313233343536373839");
}

TEST_F(ProtectorTest, DestroyWipesTheTextsButKeepsTheSecret) {
  Protector protector(pool_);
  std::string secret = "s3cr3t";
  ASSERT_TRUE(protector.Set(secret).ok());
  const std::string_view raw = protector.NewString().text;
  const std::string_view hex = protector.NewHexString().text;
  const std::string_view base64 = protector.NewBase64String().text;

  ASSERT_TRUE(protector.Destroy().ok());
  EXPECT_TRUE(AllZero(raw));
  EXPECT_TRUE(AllZero(hex));
  EXPECT_TRUE(AllZero(base64));
  EXPECT_EQ(protector.NewString().text, "s3cr3t");
  EXPECT_EQ(protector.NewBase64String().text, "czNjcjN0");
}

TEST_F(ProtectorTest, SetAgainGivesTheFirstPageBackZeroed) {
  Protector protector(pool_);
  std::string first = "the first secret";
  ASSERT_TRUE(protector.Set(first).ok());
  ASSERT_EQ(protector.NewBase64String().text, "dGhlIGZpcnN0IHNlY3JldA==");
  const std::span<const std::uint8_t> first_page(protector.raw().data(), platform::PageSize());

  std::string second = "second";
  ASSERT_TRUE(protector.Set(second).ok());
  EXPECT_NE(protector.raw().data(), first_page.data());
  EXPECT_TRUE(AllZero(first_page));  // idle in the pool now
  EXPECT_EQ(pool_.IdleCount(), LockedMemoryPool::kCapacity - 1);
  EXPECT_EQ(protector.NewString().text, "second");
  EXPECT_EQ(protector.NewHexString().text, "7365636f6e64");
}

TEST_F(ProtectorTest, DestroyProtectorReturnsAZeroedPageAndEmptiesIt) {
  Protector protector(pool_);
  DestroyProtector(protector);  // empty: nothing happens
  EXPECT_EQ(pool_.IdleCount(), LockedMemoryPool::kCapacity);

  std::string secret = "abc";
  ASSERT_TRUE(protector.Set(secret).ok());
  const std::string_view view = protector.NewString().text;
  DestroyProtector(protector);
  EXPECT_TRUE(protector.IsEmpty());
  EXPECT_TRUE(protector.raw().empty());
  EXPECT_TRUE(AllZero(view));
  EXPECT_EQ(pool_.IdleCount(), LockedMemoryPool::kCapacity);
}

TEST_F(ProtectorTest, AnEmptyProtectorRefusesEveryUseOfTheSecret) {
  Protector protector(pool_);
  for (const ProtectedText& text : {protector.NewString(), protector.NewHexString(),
                                    protector.NewBase64String(), protector.NewRandomKeyString()}) {
    EXPECT_TRUE(text.text.empty());
    EXPECT_EQ(text.error.Message(), "credential is empty");
  }
  EXPECT_EQ(protector.allowAccess().Message(), "credential is empty");
  EXPECT_EQ(protector.denyAccess().Message(), "credential is empty");
  EXPECT_TRUE(protector.Destroy().ok());
  EXPECT_TRUE(protector.DestroyString().ok());
  EXPECT_TRUE(protector.raw().empty());
}

TEST_F(ProtectorTest, TheEleventhSecretTakesAnExtraPageThatIsFreedOnItsWayBack) {
  LogCapture capture;
  {
    std::vector<std::unique_ptr<Protector>> protectors;
    for (std::size_t i = 0; i <= LockedMemoryPool::kCapacity; ++i) {
      protectors.push_back(std::make_unique<Protector>(pool_));
      std::string secret = "secret " + std::to_string(i);
      ASSERT_TRUE(protectors.back()->Set(secret).ok());
    }
    EXPECT_EQ(pool_.IdleCount(), 0u);
  }
  const std::string log = capture.Stop();
  EXPECT_EQ(Count(log, "msg=\"acquire additional memory\""), 1) << log;
  EXPECT_EQ(Count(log, "msg=\"release additional memory\""), 1) << log;
  EXPECT_EQ(pool_.IdleCount(), LockedMemoryPool::kCapacity);
}

TEST_F(ProtectorTest, ConcurrentFillingCountsEachTextOnce) {
  Protector protector(pool_);
  std::string secret = "shared secret";
  ASSERT_TRUE(protector.Set(secret).ok());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&protector] {
      for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(protector.NewHexString().text, "73686172656420736563726574");
        EXPECT_EQ(protector.NewBase64String().text, "c2hhcmVkIHNlY3JldA==");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(protector.DestroyBase64String().ok());
  const std::string_view hex = protector.NewHexString().text;
  ASSERT_TRUE(protector.DestroyHexString().ok());
  EXPECT_TRUE(AllZero(hex));
}

class ProtectorDeathTest : public ProtectorTest {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ProtectorDeathTest, ThePageIsReadOnlyExceptWhileAccessIsAllowed) {
  Protector protector(pool_);
  std::string secret = "read only";
  ASSERT_TRUE(protector.Set(secret).ok());
  const std::uint8_t* page = protector.raw().data();
  EXPECT_DEATH(WriteInto(page + 100), "");

  ASSERT_TRUE(protector.allowAccess().ok());
  WriteInto(page + 100);
  ASSERT_TRUE(protector.denyAccess().ok());
  EXPECT_DEATH(WriteInto(page + 100), "");
}

TEST_F(ProtectorDeathTest, ThePageIsReadOnlyWhileTextsAreFilledAndOnceAllAreCleared) {
  Protector protector(pool_);
  std::string secret = "views";
  ASSERT_TRUE(protector.Set(secret).ok());
  const std::uint8_t* page = protector.raw().data();
  ASSERT_EQ(protector.NewString().text, "views");
  ASSERT_EQ(protector.NewHexString().text, "7669657773");
  EXPECT_DEATH(WriteInto(page + 100), "");

  ASSERT_TRUE(protector.DestroyString().ok());
  ASSERT_TRUE(protector.DestroyHexString().ok());
  EXPECT_DEATH(WriteInto(page + 100), "");
}

}  // namespace
}  // namespace corvqxia::crypto
