#include "lib/platform/file_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "lib/platform/file.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/result_matchers.h"

namespace corvqxia::platform {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// How much later than its limit a timed-out wait may end on a loaded machine.
constexpr milliseconds kLateness(400);
// A limit no test should reach; waits that succeed end long before it.
constexpr milliseconds kGenerousLimit(5000);

std::unique_ptr<FileLock> LockOrDie(const std::string& path, Duration limit = kNoLimit) {
  auto lock = LockFile(path, limit);
  EXPECT_THAT(lock, testing::IsOk());
  return lock.ok() ? std::move(*lock) : nullptr;
}

milliseconds Since(SteadyClock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(SteadyClock::now() - start);
}

TEST(FileLockTest, SecondLockOfOneProcessTimesOutAtItsLimit) {
  testing::TempFolder folder;
  const std::string path = folder.Join("QXIdentityAgentDBSync");
  auto held = LockOrDie(path);
  for (const milliseconds limit : {milliseconds(100), milliseconds(250)}) {
    const auto start = SteadyClock::now();
    auto second = LockFile(path, limit);
    const milliseconds waited = Since(start);
    ASSERT_FALSE(second.ok());
    EXPECT_TRUE(second.error().Is(LockTimedOut())) << second.error().Message();
    EXPECT_GE(waited, limit);
    EXPECT_LT(waited, limit + kLateness);
  }
}

TEST(FileLockTest, ZeroLimitTriesOnce) {
  testing::TempFolder folder;
  const std::string path = folder.Join("lock");
  auto first = LockOrDie(path, Duration::zero());
  ASSERT_NE(first, nullptr);
  const auto start = SteadyClock::now();
  auto second = LockFile(path, Duration::zero());
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(second.error().Is(LockTimedOut()));
  EXPECT_LT(Since(start), kLateness);
}

TEST(FileLockTest, WaiterObtainsTheLockOnceTheHolderGivesItUp) {
  enum class Release { kDestroy, kUnlockAndRemove };
  for (const Release release : {Release::kDestroy, Release::kUnlockAndRemove}) {
    for (const Duration limit : {Duration(kGenerousLimit), kNoLimit}) {
      testing::TempFolder folder;
      const std::string path = folder.Join("lock");
      auto held = LockOrDie(path);
      std::thread holder([&] {
        std::this_thread::sleep_for(milliseconds(50));
        if (release == Release::kUnlockAndRemove) {
          Error remove_error;
          EXPECT_THAT(held->UnlockAndRemove(remove_error), testing::IsOk());
          EXPECT_THAT(remove_error, testing::IsOk());
        }
        held.reset();
      });
      const auto start = SteadyClock::now();
      auto waiter = LockFile(path, limit);
      holder.join();
      ASSERT_THAT(waiter, testing::IsOk());
      EXPECT_LT(Since(start), kGenerousLimit);
      // The waiter holds the lock of the file now at the path, whichever file it first waited on.
      EXPECT_TRUE(*PathExists(path));
      auto third = LockFile(path, Duration::zero());
      ASSERT_FALSE(third.ok());
      EXPECT_TRUE(third.error().Is(LockTimedOut()));
    }
  }
}

TEST(FileLockTest, UnlockAndRemoveDeletesTheFileAndDestroyingKeepsIt) {
  testing::TempFolder folder;
  const std::string path = folder.Join("lock");
  LockOrDie(path).reset();
  EXPECT_TRUE(*PathExists(path));

  auto lock = LockOrDie(path);
  Error remove_error;
  EXPECT_THAT(lock->UnlockAndRemove(remove_error), testing::IsOk());
  EXPECT_THAT(remove_error, testing::IsOk());
  EXPECT_FALSE(*PathExists(path));
  // A second call finds nothing held and must not remove a file that another holder made since.
  auto other = LockOrDie(path, Duration::zero());
  EXPECT_THAT(lock->UnlockAndRemove(remove_error), testing::IsOk());
  EXPECT_TRUE(*PathExists(path));
}

TEST(FileLockTest, UnlockAndRemoveOfAFileAlreadyGoneIsNoRemoveError) {
  testing::TempFolder folder;
  const std::string path = folder.Join("lock");
  auto lock = LockOrDie(path);
  ASSERT_THAT(RemoveFile(path), testing::IsOk());
  Error remove_error;
  EXPECT_THAT(lock->UnlockAndRemove(remove_error), testing::IsOk());
  EXPECT_TRUE(remove_error.ok()) << remove_error.Message();
}

TEST(FileLockTest, OpenFailureIsNotATimeOut) {
  testing::TempFolder folder;
  const std::string path = folder.Join("missing/lock");
  auto lock = LockFile(path, milliseconds(100));
  ASSERT_FALSE(lock.ok());
  EXPECT_FALSE(lock.error().Is(LockTimedOut()));
  EXPECT_EQ(lock.error().SystemCode(), ENOENT);
  EXPECT_EQ(lock.error().Message(), "open " + path + ": No such file or directory");
}

// Holders that delete the file at every unlock never overlap: each waiter that ends up on a file
// already unlinked notices and starts over.
TEST(FileLockTest, ThreadsThatRemoveTheFileAtUnlockNeverOverlap) {
  testing::TempFolder folder;
  const std::string path = folder.Join("lock");
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> entries{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        auto lock = LockOrDie(path, kGenerousLimit);
        if (lock == nullptr) return;
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        entries.fetch_add(1);
        std::this_thread::yield();
        inside.fetch_sub(1);
        Error remove_error;
        EXPECT_THAT(lock->UnlockAndRemove(remove_error), testing::IsOk());
        EXPECT_TRUE(remove_error.ok()) << remove_error.Message();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(entries.load(), kThreads * kRounds);
}

// A child process takes the lock and holds it until told to let go.
class ChildHolder {
 public:
  explicit ChildHolder(const std::string& path) {
    int locked[2];
    int release[2];
    EXPECT_EQ(::pipe(locked), 0);
    EXPECT_EQ(::pipe(release), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(locked[0]);
      ::close(release[1]);
      auto lock = LockFile(path, Duration::zero());
      const char status = lock.ok() ? 'L' : 'E';
      if (::write(locked[1], &status, 1) != 1) ::_exit(2);
      char ignored;
      (void)::read(release[0], &ignored, 1);
      ::_exit(lock.ok() ? 0 : 1);
    }
    ::close(locked[1]);
    ::close(release[0]);
    release_fd_ = release[1];
    char status = 0;
    EXPECT_EQ(::read(locked[0], &status, 1), 1);
    EXPECT_EQ(status, 'L') << "the child did not obtain the lock";
    ::close(locked[0]);
  }

  ~ChildHolder() {
    Release();
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // Lets the child end, which gives its lock up.
  void Release() {
    if (release_fd_ < 0) return;
    ::close(release_fd_);
    release_fd_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
};

TEST(FileLockTest, LockHeldByAnotherProcessTimesOutThenIsObtainedAfterRelease) {
  testing::TempFolder folder;
  const std::string path = folder.Join("QXIdentityAgentUserSync");
  ChildHolder child(path);

  const auto start = SteadyClock::now();
  auto refused = LockFile(path, milliseconds(100));
  const milliseconds waited = Since(start);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().Is(LockTimedOut())) << refused.error().Message();
  EXPECT_GE(waited, milliseconds(100));
  EXPECT_LT(waited, milliseconds(100) + kLateness);

  std::thread releaser([&] {
    std::this_thread::sleep_for(milliseconds(50));
    child.Release();
  });
  auto obtained = LockFile(path, kGenerousLimit);
  releaser.join();
  ASSERT_THAT(obtained, testing::IsOk());
}

}  // namespace
}  // namespace corvqxia::platform
