// Signals, contexts, wait groups and bounded queues, under real threads.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "lib/utils/bounded_queue.h"
#include "lib/utils/mutex.h"
#include "lib/utils/signal.h"
#include "lib/utils/wait_group.h"

namespace corvqxia {
namespace {

using namespace std::chrono_literals;

TEST(SignalTest, FiredSignalWakesPresentAndFutureWaiters) {
  Signal signal;
  EXPECT_FALSE(signal.WaitFor(1ms));
  std::thread waiter([signal] { EXPECT_TRUE(signal.WaitFor(kNoLimit)); });
  signal.Fire();
  waiter.join();
  EXPECT_TRUE(signal.WaitFor(0ms));
  EXPECT_TRUE(signal.Fired());
}

TEST(ContextTest, CancellingParentCancelsChildrenButNotTheOtherWay) {
  Context root;
  Context child = root.Child();
  Context grandchild = child.Child();
  Context sibling = root.Child();

  sibling.Cancel();
  EXPECT_TRUE(sibling.Cancelled());
  EXPECT_FALSE(root.Cancelled());
  EXPECT_FALSE(child.Cancelled());

  std::thread waiter([grandchild] { EXPECT_TRUE(grandchild.WaitFor(kNoLimit)); });
  root.Cancel();
  waiter.join();
  EXPECT_TRUE(child.Cancelled());
}

TEST(ContextTest, ChildOfCancelledParentStartsCancelled) {
  Context root;
  root.Cancel();
  EXPECT_TRUE(root.Child().Cancelled());
}

TEST(ContextTest, WaitForReturnsFalseWhenTheLimitPasses) {
  Context context;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(context.WaitFor(20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(WaitForAnyStopTest, WakesOnEitherToken) {
  Signal first;
  Signal second;
  std::thread waiter([&] {
    EXPECT_TRUE(WaitForAnyStop({first.token(), second.token()}, kNoLimit));
  });
  second.Fire();
  waiter.join();
  EXPECT_FALSE(WaitForAnyStop({Signal().token(), Signal().token()}, 1ms));
}

TEST(WaitGroupTest, WaitsUntilEveryWorkerIsDone) {
  WaitGroup group;
  EXPECT_TRUE(group.WaitFor(0ms));
  group.Add(2);
  EXPECT_FALSE(group.WaitFor(1ms));
  std::thread first([&] { group.Done(); });
  std::thread second([&] { group.Done(); });
  group.Wait();
  first.join();
  second.join();
}

TEST(BoundedQueueTest, KeepsOrderAndWaitsForRoom) {
  BoundedQueue<int> queue(2);
  Context never;
  EXPECT_EQ(queue.Put(1, 0ms, never), WaitOutcome::kDone);
  EXPECT_EQ(queue.Put(2, 0ms, never), WaitOutcome::kDone);
  EXPECT_EQ(queue.Put(3, 5ms, never), WaitOutcome::kTimedOut);

  std::thread taker([&] { EXPECT_EQ(queue.Take(kNoLimit, never), 1); });
  EXPECT_EQ(queue.Put(3, kNoLimit, never), WaitOutcome::kDone);
  taker.join();
  EXPECT_EQ(queue.Take(0ms, never), 2);
  EXPECT_EQ(queue.Take(0ms, never), 3);

  WaitOutcome outcome = WaitOutcome::kDone;
  EXPECT_EQ(queue.Take(5ms, never, &outcome), std::nullopt);
  EXPECT_EQ(outcome, WaitOutcome::kTimedOut);
}

TEST(BoundedQueueTest, CancellationEndsWaitsAtOnce) {
  BoundedQueue<int> queue(1);
  Context cancel;
  std::thread canceller([cancel] { cancel.Cancel(); });
  WaitOutcome outcome = WaitOutcome::kDone;
  EXPECT_EQ(queue.Take(kNoLimit, cancel, &outcome), std::nullopt);
  EXPECT_EQ(outcome, WaitOutcome::kCancelled);
  canceller.join();
  EXPECT_EQ(queue.Put(1, 0ms, cancel), WaitOutcome::kDone);
  EXPECT_EQ(queue.Put(2, kNoLimit, cancel), WaitOutcome::kCancelled);
}

TEST(DeadlineAfterTest, SaturatesAtTheClocksEnd) {
  using TimePoint = std::chrono::steady_clock::time_point;
  const TimePoint now{std::chrono::hours(1)};
  EXPECT_EQ(DeadlineAfter(now, 1s), now + 1s);
  EXPECT_EQ(DeadlineAfter(now, 0s), now);
  EXPECT_EQ(DeadlineAfter(now, kNoLimit), now);
  EXPECT_EQ(DeadlineAfter(now, Duration::max()), TimePoint::max());
  EXPECT_EQ(DeadlineAfter(TimePoint::max() - 1s, 2s), TimePoint::max());
  const TimePoint before_epoch{-std::chrono::hours(1)};
  EXPECT_EQ(DeadlineAfter(before_epoch, Duration::max()), before_epoch + Duration::max());
}

// The waiting side of the Mutex case below: the mutex is locked and unlocked on other threads.
bool TryLockAndUnlock(Mutex& mutex, Duration limit) NO_THREAD_SAFETY_ANALYSIS {
  const bool locked = mutex.TryLock(limit);
  if (locked) mutex.Unlock();
  return locked;
}

// The releasing side of the Mutex case: unlocks, on the test's thread, the mutex it locked.
void UnlockHeld(Mutex& mutex) NO_THREAD_SAFETY_ANALYSIS { mutex.Unlock(); }

// A limit too large to be added to the clock's present (a period of 292 years, say) blocks until
// the awaited event instead of returning at once as if it had passed.
TEST(HugeLimitTest, WaitsBlockUntilTheirEvent) NO_THREAD_SAFETY_ANALYSIS {
  constexpr Duration kHuge = Duration::max();
  Context context;
  WaitGroup group;
  group.Add(1);
  BoundedQueue<int> queue(1);
  Mutex mutex;
  mutex.Lock();
  const struct {
    const char* name;
    std::function<bool()> wait;
    std::function<void()> release;
  } cases[] = {
      {"Context::WaitFor", [&] { return context.WaitFor(kHuge); }, [&] { context.Cancel(); }},
      {"WaitGroup::WaitFor", [&] { return group.WaitFor(kHuge); }, [&] { group.Done(); }},
      {"BoundedQueue::Take", [&] { return queue.Take(kHuge, Context()).has_value(); },
       [&] { EXPECT_EQ(queue.Put(1, 0ms, Context()), WaitOutcome::kDone); }},
      {"Mutex::TryLock", [&] { return TryLockAndUnlock(mutex, kHuge); },
       [&] { UnlockHeld(mutex); }},
  };
  for (const auto& c : cases) {
    std::atomic<bool> returned{false};
    bool result = false;
    std::thread waiter([&] {
      result = c.wait();
      returned = true;
    });
    // Long enough for a wait that wrongly took its limit as passed to have returned.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned) << c.name << " returned before its event";
    c.release();
    waiter.join();
    EXPECT_TRUE(result) << c.name;
  }
}

}  // namespace
}  // namespace corvqxia
