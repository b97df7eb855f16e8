#include "lib/runtime/flag_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace corvqxia::runtime {
namespace {

using namespace std::chrono_literals;

constexpr Duration kStep = 2ms;

TEST(FlagWatcherTest, FlagsStartFalseAndSetTogether) {
  FlagWatcher flags;
  EXPECT_FALSE(flags.Get(kMasterKeyReadyFlag));
  flags.Set({kMasterKeyReadyFlag, kDeviceStatusReadyFlag});
  EXPECT_TRUE(flags.Get(kMasterKeyReadyFlag));
  EXPECT_TRUE(flags.Get(kDeviceStatusReadyFlag));
  flags.Unset({kDeviceStatusReadyFlag});
  EXPECT_FALSE(flags.Get(kDeviceStatusReadyFlag));
  EXPECT_TRUE(flags.Get(kMasterKeyReadyFlag));
}

TEST(FlagWatcherTest, WaitForValueAlreadyThereReturnsAtFirstCheck) {
  FlagWatcher flags;
  EXPECT_TRUE(flags.Wait(kVerifierReadyFlag, false, Context(), std::chrono::hours(1)));
  flags.Set({kVerifierReadyFlag});
  EXPECT_TRUE(flags.Wait(kVerifierReadyFlag, true, Context(), kNoLimit));
}

TEST(FlagWatcherTest, WaitForAFlagThatNeverChangesLastsTheTimeout) {
  FlagWatcher flags;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(flags.Wait(kDeviceStatusReadyFlag, true, Context(), 30 * kStep + kStep / 2));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 30 * kStep);
}

TEST(FlagWatcherTest, WaitSeesAChangeMadeByAnotherThread) {
  FlagWatcher flags;
  std::thread setter([&] {
    std::this_thread::sleep_for(5 * kStep);
    flags.Set({kConversationOnlineFlag});
  });
  EXPECT_TRUE(flags.Wait(kConversationOnlineFlag, true, Context(), kNoLimit));
  setter.join();
}

// Set and Unset wake a waiter at once, whatever its limit. Each waiter's limit is far beyond the
// bound the test waits for it, and the bound far beyond any scheduling delay, so a waiter that is
// not woken fails the test (and is then released by cancellation) instead of hanging it; one that
// is woken passes however slow the machine is.
TEST(FlagWatcherTest, ChangeWakesAWaiterWithAHugeLimit) {
  constexpr Duration kBound = 20s;
  for (const bool wanted : {true, false}) {
    SCOPED_TRACE(wanted);
    FlagWatcher flags;
    if (!wanted) flags.Set({kConversationOnlineFlag});
    Context release;
    std::promise<void> started;
    auto woken = std::async(std::launch::async, [&] {
      started.set_value();
      return flags.Wait(kConversationOnlineFlag, wanted, release, std::chrono::hours(1));
    });
    started.get_future().wait();
    std::this_thread::sleep_for(5 * kStep);  // lets the waiter block; not needed to pass
    if (wanted) {
      flags.Set({kConversationOnlineFlag});
    } else {
      flags.Unset({kConversationOnlineFlag});
    }
    const bool wokenInTime = woken.wait_for(kBound) == std::future_status::ready;
    release.Cancel();
    EXPECT_TRUE(wokenInTime);
    EXPECT_TRUE(woken.get());
  }
}

TEST(FlagWatcherTest, CancellationEndsTheWaitAtOnce) {
  FlagWatcher flags;
  Context cancel;
  std::thread canceller([cancel] { cancel.Cancel(); });
  EXPECT_FALSE(flags.Wait(kDeviceStatusReadyFlag, true, cancel, std::chrono::hours(2)));
  canceller.join();
}

TEST(FlagWatcherTest, ZeroTimeoutChecksOnce) {
  FlagWatcher flags;
  EXPECT_FALSE(flags.Wait(kTenantKeyReadyFlag, true, Context(), Duration::zero()));
}

}  // namespace
}  // namespace corvqxia::runtime
