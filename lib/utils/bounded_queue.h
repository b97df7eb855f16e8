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

  WaitOutcome Put(T item, Duration limit, const Context& cancel) {
    std::unique_lock lock(mutex_);
    const WaitOutcome outcome =
        WaitUntilReady(changed_, lock, limit, cancel, [this] { return items_.size() < capacity_; });
    if (outcome != WaitOutcome::kDone) return outcome;
    items_.push_back(std::move(item));
    changed_.notify_all();
    return outcome;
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
  template <typename Predicate>
  static WaitOutcome WaitUntilReady(std::condition_variable_any& cv,
                                    std::unique_lock<std::mutex>& lock, Duration limit,
                                    const Context& cancel, Predicate ready) {
    const bool is_ready = limit < Duration::zero()
                              ? cv.wait(lock, cancel.token(), ready)
                              : cv.wait_for(lock, cancel.token(), limit, ready);
    if (is_ready) return WaitOutcome::kDone;
    return cancel.Cancelled() ? WaitOutcome::kCancelled : WaitOutcome::kTimedOut;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<T> items_;
};

}  // namespace corvqxia
