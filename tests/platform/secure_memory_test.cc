#include "lib/platform/secure_memory.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/result_matchers.h"

namespace corvqxia::platform {
namespace {

// The sanitizers turn mlock and munlock into no-ops.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kLockingIsReal = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kLockingIsReal = false;
#else
constexpr bool kLockingIsReal = true;
#endif
#else
constexpr bool kLockingIsReal = true;
#endif

// Kilobytes of this process's memory locked into physical memory (VmLck).
long LockedKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmLck:", 0) == 0) return std::stol(line.substr(6));
  }
  ADD_FAILURE() << "no VmLck in /proc/self/status";
  return -1;
}

class Pages {
 public:
  explicit Pages(std::size_t count) {
    auto pages = AllocatePages(count * PageSize());
    EXPECT_THAT(pages, testing::IsOk());
    if (pages.ok()) pages_ = *pages;
  }
  ~Pages() { EXPECT_TRUE(FreePages(pages_).ok()); }
  std::span<std::uint8_t> get() const { return pages_; }

 private:
  std::span<std::uint8_t> pages_;
};

void WriteThrough(std::span<std::uint8_t> pages) {
  *static_cast<volatile std::uint8_t*>(pages.data()) = 1;
}
std::uint8_t ReadThrough(std::span<std::uint8_t> pages) {
  return *static_cast<volatile std::uint8_t*>(pages.data());
}

TEST(SecureMemoryTest, PageSizeIsAPowerOfTwo) {
  const std::size_t size = PageSize();
  EXPECT_GE(size, 4096u);
  EXPECT_EQ(size & (size - 1), 0u);
}

TEST(SecureMemoryTest, AllocationIsPageAlignedZeroedAndWritable) {
  Pages pages(2);
  const auto data = pages.get();
  ASSERT_EQ(data.size(), 2 * PageSize());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data.data()) % PageSize(), 0u);
  EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b == 0; }));
  std::fill(data.begin(), data.end(), 0x5A);
  EXPECT_EQ(data.back(), 0x5A);
}

// A child made by fork (a script runner, say) must not inherit the secrets.
TEST(SecureMemoryTest, ForkedChildSeesZeros) {
  Pages pages(1);
  const auto data = pages.get();
  std::fill(data.begin(), data.end(), 0x5A);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0) << errno;
  if (child == 0) {
    const bool zero = std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b == 0; });
    ::_exit(zero ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child saw the parent's secret bytes";
  EXPECT_EQ(data.front(), 0x5A) << "the parent keeps its own";
}

// Whether the pages at `address` are marked to stay out of core dumps ("dd" in their smaps
// flags).
bool LeftOutOfCoreDumps(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  while (std::getline(smaps, line)) {
    unsigned long start = 0;
    unsigned long end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2) {
      inside = start <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line.find(" dd") != std::string::npos;
    }
  }
  return false;
}

TEST(SecureMemoryTest, PagesAreLeftOutOfCoreDumps) {
  Pages pages(1);
  EXPECT_TRUE(LeftOutOfCoreDumps(pages.get().data()));
}

TEST(SecureMemoryTest, LockCountsOnceAndUnlockEndsIt) {
  if (!kLockingIsReal) GTEST_SKIP() << "memory locking is not real under a sanitizer";
  Pages pages(3);
  const long before = LockedKilobytes();
  ASSERT_THAT(LockPages(pages.get()), testing::IsOk());
  ASSERT_THAT(LockPages(pages.get()), testing::IsOk());
  EXPECT_EQ(LockedKilobytes() - before, static_cast<long>(3 * PageSize() / 1024));

  // Changing the protection keeps the lock.
  ASSERT_THAT(ProtectPages(pages.get(), PageAccess::kReadOnly), testing::IsOk());
  ASSERT_THAT(ProtectPages(pages.get(), PageAccess::kReadWrite), testing::IsOk());
  EXPECT_EQ(LockedKilobytes() - before, static_cast<long>(3 * PageSize() / 1024));

  ASSERT_THAT(UnlockPages(pages.get()), testing::IsOk());
  EXPECT_EQ(LockedKilobytes(), before);
}

TEST(SecureMemoryTest, FreeingEndsTheLock) {
  if (!kLockingIsReal) GTEST_SKIP() << "memory locking is not real under a sanitizer";
  const long before = LockedKilobytes();
  {
    Pages pages(1);
    ASSERT_THAT(LockPages(pages.get()), testing::IsOk());
    EXPECT_GT(LockedKilobytes(), before);
  }
  EXPECT_EQ(LockedKilobytes(), before);
}

TEST(SecureMemoryDeathTest, ReadOnlyPagesCanBeReadButNotWritten) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Pages pages(1);
  pages.get()[0] = 7;
  ASSERT_THAT(ProtectPages(pages.get(), PageAccess::kReadOnly), testing::IsOk());
  EXPECT_EQ(ReadThrough(pages.get()), 7);
  EXPECT_DEATH(WriteThrough(pages.get()), "");

  ASSERT_THAT(ProtectPages(pages.get(), PageAccess::kReadWrite), testing::IsOk());
  WriteThrough(pages.get());
  EXPECT_EQ(pages.get()[0], 1);
}

TEST(SecureMemoryDeathTest, NoAccessPagesCannotBeRead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Pages pages(1);
  ASSERT_THAT(ProtectPages(pages.get(), PageAccess::kNoAccess), testing::IsOk());
  EXPECT_DEATH(ReadThrough(pages.get()), "");
  ASSERT_THAT(ProtectPages(pages.get(), PageAccess::kReadWrite), testing::IsOk());
}

TEST(SecureMemoryTest, FailuresCarryTheSystemCode) {
  auto empty = AllocatePages(0);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().SystemCode(), EINVAL);
  EXPECT_EQ(empty.error().Message().rfind("mmap: ", 0), 0u) << empty.error().Message();

  Pages pages(2);
  const auto misaligned = pages.get().subspan(1, PageSize());
  Error error = ProtectPages(misaligned, PageAccess::kReadOnly);
  EXPECT_EQ(error.SystemCode(), EINVAL);
  error = FreePages(misaligned);
  EXPECT_EQ(error.SystemCode(), EINVAL);
  EXPECT_EQ(error.Message().rfind("munmap: ", 0), 0u) << error.Message();
}

}  // namespace
}  // namespace corvqxia::platform
