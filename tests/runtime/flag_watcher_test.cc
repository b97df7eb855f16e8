#include "lib/runtime/flag_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace corvqxia::runtime {
namespace {

using namespace std::chrono_literals;

constexpr Duration kPoll = 2ms;

TEST(FlagWatcherTest, FlagsStartFalseAndSetTogether) {
  FlagWatcher flags(kPoll);
  EXPECT_FALSE(flags.Get(kMasterKeyReadyFlag));
  flags.Set({kMasterKeyReadyFlag, kDeviceStatusReadyFlag});
  EXPECT_TRUE(flags.Get(kMasterKeyReadyFlag));
  EXPECT_TRUE(flags.Get(kDeviceStatusReadyFlag));
  flags.Unset({kDeviceStatusReadyFlag});
  EXPECT_FALSE(flags.Get(kDeviceStatusReadyFlag));
  EXPECT_TRUE(flags.Get(kMasterKeyReadyFlag));
}

TEST(FlagWatcherTest, WaitForValueAlreadyThereReturnsAtFirstCheck) {
  FlagWatcher flags(std::chrono::hours(1));  // any sleep would hang the test
  EXPECT_TRUE(flags.Wait(kVerifierReadyFlag, false, Context(), std::chrono::hours(1)));
  flags.Set({kVerifierReadyFlag});
  EXPECT_TRUE(flags.Wait(kVerifierReadyFlag, true, Context(), kNoLimit));
}

TEST(FlagWatcherTest, WaitChecksTimeoutDividedByPollPlusOneTimes) {
  // A flag that never changes: the wait gives up after timeout / poll sleeps.
  FlagWatcher flags(kPoll);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(flags.Wait(kDeviceStatusReadyFlag, true, Context(), 30 * kPoll + kPoll / 2));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 30 * kPoll);
}

TEST(FlagWatcherTest, WaitSeesAChangeMadeByAnotherThread) {
  FlagWatcher flags(kPoll);
  std::thread setter([&] {
    std::this_thread::sleep_for(5 * kPoll);
    flags.Set({kConversationOnlineFlag});
  });
  EXPECT_TRUE(flags.Wait(kConversationOnlineFlag, true, Context(), kNoLimit));
  setter.join();
}

TEST(FlagWatcherTest, CancellationEndsTheWaitAtOnce) {
  FlagWatcher flags(std::chrono::hours(1));
  Context cancel;
  std::thread canceller([cancel] { cancel.Cancel(); });
  EXPECT_FALSE(flags.Wait(kDeviceStatusReadyFlag, true, cancel, std::chrono::hours(2)));
  canceller.join();
}

TEST(FlagWatcherTest, ZeroTimeoutChecksOnce) {
  FlagWatcher flags(std::chrono::hours(1));
  EXPECT_FALSE(flags.Wait(kTenantKeyReadyFlag, true, Context(), Duration::zero()));
}

}  // namespace
}  // namespace corvqxia::runtime
