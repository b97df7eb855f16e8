#include "lib/runtime/system_lock.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lib/logger/logger.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::runtime {
namespace {

using namespace std::chrono_literals;
using testing::TempMachineRoot;

// A lock that answers every attempt from a script, without waiting.
class ScriptedLock final : public ISystemLock {
 public:
  explicit ScriptedLock(Error answer) : answer_(std::move(answer)) {}
  Error Lock() override {
    ++locks;
    return {};
  }
  Error TryLock(Duration duration) override {
    ++attempts;
    last_duration = duration;
    return answer_;
  }
  Error Unlock() override { return {}; }

  int locks = 0;
  int attempts = 0;
  Duration last_duration{};

 private:
  Error answer_;
};

TEST(EnterCriticalTest, MakesTimeoutOverAttemptPlusOneAttempts) {
  struct Case {
    Duration timeout;
    int attempts;
  };
  for (const Case& c : {Case{5s, 11}, Case{0s, 1}, Case{499ms, 1}, Case{1s, 3}}) {
    ScriptedLock lock(ErrFileLockLocked());
    EXPECT_TRUE(EnterCritical(lock, c.timeout, Context()).Is(ErrFileLockLocked()));
    EXPECT_EQ(lock.attempts, c.attempts) << c.timeout.count();
    EXPECT_EQ(lock.last_duration, kCriticalAttempt);
  }
}

TEST(EnterCriticalTest, NegativeTimeoutLocksWithoutLimit) {
  ScriptedLock lock(ErrFileLockLocked());
  EXPECT_TRUE(EnterCritical(lock, kNoLimit, Context()).ok());
  EXPECT_EQ(lock.locks, 1);
  EXPECT_EQ(lock.attempts, 0);
}

TEST(EnterCriticalTest, AbortedServiceNeverTriesTheLock) {
  ScriptedLock lock(Error{});
  Context abort;
  abort.Cancel();
  EXPECT_TRUE(EnterCritical(lock, 5s, abort).Is(ErrServiceAborted()));
  EXPECT_EQ(lock.attempts, 0);
}

TEST(EnterCriticalTest, OtherErrorsEndTheAttemptsAtOnce) {
  const Error broken = Error::New("access denied");
  ScriptedLock lock(broken);
  EXPECT_TRUE(EnterCritical(lock, 5s, Context()).Is(broken));
  EXPECT_EQ(lock.attempts, 1);
}

TEST(SystemLockTest, SecondThreadTimesOutUntilTheHolderUnlocks) {
  TempMachineRoot machine;
  auto lock = NewSystemLock("QXIdentityAgentDBSync");
  ASSERT_EQ(lock->filename(), machine.DataPath("QXIdentityAgentDBSync"));
  ASSERT_TRUE(lock->Lock().ok());
  EXPECT_TRUE(std::filesystem::exists(lock->filename()));

  std::thread contender([&] {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(lock->TryLock(30ms).Is(ErrFileLockLocked()));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  });
  contender.join();

  ASSERT_TRUE(lock->Unlock().ok());
  EXPECT_FALSE(std::filesystem::exists(lock->filename())) << "unlock deletes the lock file";

  std::thread next([&] {
    EXPECT_TRUE(EnterCritical(*lock, 1s, Context(), 10ms).ok());
    EXPECT_TRUE(lock->Unlock().ok());
  });
  next.join();
}

TEST(SystemLockTest, MissingDataFolderUsesTheBareName) {
  TempMachineRoot machine;
  std::filesystem::remove_all(machine.DataFolder());
  EXPECT_EQ(NewSystemLock("QXIdentityAgentUserSync")->filename(), "QXIdentityAgentUserSync");
}

// Runs the lock holder in another process: it takes the lock, says "locked", holds it for
// `hold_ms` and exits.
FILE* StartHolder(const std::string& name, int hold_ms) {
  const std::string command =
      std::string(LOCK_HOLDER_PATH) + " " + name + " " + std::to_string(hold_ms);
  FILE* holder = popen(command.c_str(), "r");
  char line[16] = {};
  EXPECT_NE(fgets(line, sizeof line, holder), nullptr);
  EXPECT_STREQ(line, "locked\n");
  return holder;
}

TEST(SystemLockTest, ExcludesAnotherProcess) {
  TempMachineRoot machine;
  FILE* holder = StartHolder("QXIdentityAgentUserSync", 300);
  auto lock = NewSystemLock("QXIdentityAgentUserSync");

  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(EnterCritical(*lock, 50ms, Context(), 20ms).Is(ErrFileLockLocked()));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

  // Waiting long enough outlasts the holder.
  EXPECT_TRUE(EnterCritical(*lock, 5s, Context(), 100ms).ok());
  EXPECT_EQ(WEXITSTATUS(pclose(holder)), 0);
  EXPECT_TRUE(lock->Unlock().ok());
}

// Writes "lock NAME" and "unlock NAME" into a shared journal; refuses when told to.
class JournalLock final : public ISystemLock {
 public:
  JournalLock(std::string name, std::vector<std::string>& journal, bool refuse = false)
      : name_(std::move(name)), journal_(journal), refuse_(refuse) {}
  Error Lock() override { return TryLock(Duration::zero()); }
  Error TryLock(Duration /*duration*/) override {
    if (refuse_) return ErrFileLockLocked();
    journal_.push_back("lock " + name_);
    return {};
  }
  Error Unlock() override {
    journal_.push_back("unlock " + name_);
    return {};
  }

 private:
  std::string name_;
  std::vector<std::string>& journal_;
  bool refuse_;
};

TEST(CriticalSectionTest, LeavesItsLocksInTheOrderItEnteredThem) {
  TempMachineRoot root;
  testing::LogCapture capture(root);
  logger::CLogger& log = logger::New("critical_test");
  std::vector<std::string> journal;
  JournalLock first("first", journal);
  JournalLock second("second", journal);
  {
    const CriticalSection critical({{first, "a.First"}, {second, "b.Second"}}, 0s, log);
    EXPECT_TRUE(critical.entered());
  }
  EXPECT_EQ(journal, (std::vector<std::string>{"lock first", "lock second", "unlock first",
                                               "unlock second"}));

  // A lock not obtained: the ones entered before it are left at once, and it is logged.
  journal.clear();
  JournalLock refusing("refusing", journal, true);
  {
    const CriticalSection critical({{first, "a.First"}, {refusing, "c.Refusing"}}, 0s, log);
    EXPECT_FALSE(critical.entered());
    EXPECT_EQ(journal, (std::vector<std::string>{"lock first", "unlock first"}));
  }
  EXPECT_EQ(journal.size(), 2u);
  EXPECT_TRUE(capture.Logged("error", "lock c.Refusing, file lock is locked"));
}

}  // namespace
}  // namespace corvqxia::runtime
