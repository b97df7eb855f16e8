#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "lib/utils/duration.h"
#include "lib/utils/signal.h"

namespace corvqxia {

enum class WaitOutcome { kDone, kTimedOut, kCancelled };

// A first-in first-out queue of at most `capacity` items whose Put waits for room and whose Take
// waits for an item, each for at most a limit and never past a cancellation.
template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

  // Waits for room; once there is room the item goes in, even when `cancel` was cancelled
  // meanwhile.
  WaitOutcome Put(T item, Duration limit, const Context& cancel) {
    return put(std::move(item), limit, cancel, /*refuseOnceCancelled=*/false);
  }

  // As Put, but refuses the item once `cancel` is cancelled, room or not. The test and the
  // insertion are one step under the queue's lock, so a taker that has seen the cancellation and
  // then empties the queue finds every item that was put successfully.
  WaitOutcome PutUnlessCancelled(T item, Duration limit, const Context& cancel) {
    return put(std::move(item), limit, cancel, /*refuseOnceCancelled=*/true);
  }

  // The oldest item, or nothing with the reason in `outcome`.
  std::optional<T> Take(Duration limit, const Context& cancel, WaitOutcome* outcome = nullptr) {
    std::unique_lock lock(mutex_);
    const WaitOutcome result =
        WaitUntilReady(changed_, lock, limit, cancel, [this] { return !items_.empty(); });
    if (outcome) *outcome = result;
    if (result != WaitOutcome::kDone) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    changed_.notify_all();
    return item;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  WaitOutcome put(T item, Duration limit, const Context& cancel, bool refuseOnceCancelled) {
    std::unique_lock lock(mutex_);
    const WaitOutcome outcome =
        WaitUntilReady(changed_, lock, limit, cancel, [this] { return items_.size() < capacity_; });
    if (outcome != WaitOutcome::kDone) return outcome;
    if (refuseOnceCancelled && cancel.Cancelled()) return WaitOutcome::kCancelled;
    items_.push_back(std::move(item));
    changed_.notify_all();
    return outcome;
  }

  template <typename Predicate>
  static WaitOutcome WaitUntilReady(std::condition_variable_any& cv,
                                    std::unique_lock<std::mutex>& lock, Duration limit,
                                    const Context& cancel, Predicate ready) {
    const bool is_ready = limit < Duration::zero()
                              ? cv.wait(lock, cancel.token(), ready)
                              : cv.wait_until(lock, cancel.token(), SteadyDeadline(limit), ready);
    if (is_ready) return WaitOutcome::kDone;
    return cancel.Cancelled() ? WaitOutcome::kCancelled : WaitOutcome::kTimedOut;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<T> items_;
};

}  // namespace corvqxia
