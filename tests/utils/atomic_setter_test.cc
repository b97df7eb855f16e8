#include "lib/utils/atomic_setter.h"

#include <gtest/gtest.h>

#include <thread>

namespace corvqxia::utils {
namespace {

TEST(AtomicSetterTest, SetTrueReleasesWaitersPresentAndFuture) {
  AtomicSetter setter;
  Context never;
  std::thread waiter([&] { EXPECT_TRUE(setter.Wait(never)); });
  setter.Set(true);
  setter.Set(true);  // a second release changes nothing
  waiter.join();
  EXPECT_TRUE(setter.Wait(never));
  EXPECT_TRUE(setter.Get());
}

TEST(AtomicSetterTest, SetFalseArmsAFreshSignal) {
  AtomicSetter setter;
  setter.Set(false);  // already clear: nothing changes
  setter.Set(true);
  setter.Set(false);
  EXPECT_FALSE(setter.Get());
  Context cancel;
  cancel.Cancel();
  EXPECT_FALSE(setter.Wait(cancel));
}

TEST(AtomicSetterTest, CancellationEndsTheWait) {
  AtomicSetter setter;
  Context cancel;
  std::thread canceller([cancel] { cancel.Cancel(); });
  EXPECT_FALSE(setter.Wait(cancel));
  canceller.join();
}

TEST(AtomicSetterTest, FetchSetsWhatTheFunctionDecides) {
  AtomicSetter setter;
  EXPECT_TRUE(setter.Fetch([] { return Result<bool>(true); }).ok());
  EXPECT_TRUE(setter.Get());

  const Error failure = Error::New("no state");
  EXPECT_TRUE(setter.Fetch([&] { return Result<bool>(failure); }).Is(failure));
  EXPECT_TRUE(setter.Get()) << "a failing decision leaves the flag as it was";

  EXPECT_TRUE(setter.Fetch([] { return Result<bool>(false); }).ok());
  EXPECT_FALSE(setter.Get());
}

}  // namespace
}  // namespace corvqxia::utils
