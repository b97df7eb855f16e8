#include "lib/crypto/locked_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "lib/platform/secure_memory.h"
#include "tests/crypto/test_util.h"

namespace corvqxia::crypto {
namespace {

using crypto_testing::Count;
using crypto_testing::LogCapture;

bool AllZero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

TEST(LockedMemoryPoolTest, StartsWithTenZeroedWritablePages) {
  LockedMemoryPool pool(platform::PageSize());
  EXPECT_EQ(pool.IdleCount(), LockedMemoryPool::kCapacity);
  std::vector<Buffer> pages;
  for (std::size_t i = 0; i < LockedMemoryPool::kCapacity; ++i) {
    Result<Buffer> page = pool.Acquire();
    ASSERT_TRUE(page.ok());
    ASSERT_EQ(page->data().size(), platform::PageSize());
    EXPECT_TRUE(AllZero(page->data()));
    page->data()[0] = 1;  // writable
    pages.push_back(std::move(*page));
  }
  EXPECT_EQ(pool.IdleCount(), 0u);
  for (Buffer& page : pages) pool.Release(std::move(page));
}

TEST(LockedMemoryPoolTest, GrowsWhenEmptyAndShrinksBackToTen) {
  LockedMemoryPool pool(platform::PageSize());
  std::vector<Buffer> pages;
  LogCapture capture;
  for (std::size_t i = 0; i < LockedMemoryPool::kCapacity + 2; ++i) {
    Result<Buffer> page = pool.Acquire();
    ASSERT_TRUE(page.ok()) << page.error().Message();
    pages.push_back(std::move(*page));
  }
  for (Buffer& page : pages) pool.Release(std::move(page));
  const std::string log = capture.Stop();

  EXPECT_EQ(Count(log, "level=warning msg=\"acquire additional memory\""), 2) << log;
  EXPECT_EQ(Count(log, "level=warning msg=\"release additional memory\""), 2) << log;
  EXPECT_EQ(Count(log, "level=error"), 0) << log;
  EXPECT_EQ(pool.IdleCount(), LockedMemoryPool::kCapacity);
}

TEST(LockedMemoryPoolTest, ReleaseZeroesAPageLeftReadOnlyAndQueuesItLast) {
  LockedMemoryPool pool(platform::PageSize());
  Result<Buffer> page = pool.Acquire();
  ASSERT_TRUE(page.ok());
  const std::span<std::uint8_t> memory = page->data();
  std::fill(memory.begin(), memory.end(), 0xEE);
  ASSERT_TRUE(page->denyAccess().ok());
  pool.Release(std::move(*page));

  EXPECT_TRUE(AllZero(memory));
  // The other idle pages come first.
  std::vector<Buffer> others;
  for (std::size_t i = 0; i + 1 < LockedMemoryPool::kCapacity; ++i) {
    others.push_back(std::move(*pool.Acquire()));
    EXPECT_NE(others.back().data().data(), memory.data());
  }
  Result<Buffer> last = pool.Acquire();
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last->data().data(), memory.data());
  memory[0] = 1;  // read-write again
  pool.Release(std::move(*last));
  for (Buffer& other : others) pool.Release(std::move(other));
}

TEST(VolatileDataTest, ClearZeroesOnlyTheBytesInUse) {
  std::vector<std::uint8_t> memory(8, 0x77);
  VolatileData data(memory.data() + 2, 4);
  EXPECT_TRUE(data.IsEmpty());
  data.ExpandToCapacity();
  EXPECT_EQ(data.String(), std::string(4, '\x77'));
  data.Clear();
  EXPECT_TRUE(data.IsEmpty());
  EXPECT_EQ(memory, (std::vector<std::uint8_t>{0x77, 0x77, 0, 0, 0, 0, 0x77, 0x77}));
}

}  // namespace
}  // namespace corvqxia::crypto
