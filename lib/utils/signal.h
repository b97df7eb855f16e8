#pragma once

// One-shot signals and cancellation contexts, on the standard stop_source so that condition
// variables can wait on them directly.

#include <initializer_list>
#include <memory>
#include <stop_token>

#include "lib/utils/duration.h"

namespace corvqxia {

// Waits until `token` is stopped (true) or `limit` has passed (false).
bool WaitForStop(const std::stop_token& token, Duration limit);

// Waits until any of `tokens` is stopped (true) or `limit` has passed (false).
bool WaitForAnyStop(std::initializer_list<std::stop_token> tokens, Duration limit);

// A one-shot signal: once fired it stays fired, and every waiter, present or future, wakes.
// Copies share the signal.
class Signal {
 public:
  Signal() = default;

  void Fire() const { source_.request_stop(); }
  bool Fired() const { return source_.stop_requested(); }

  // True once fired; false when `limit` passes first.
  bool WaitFor(Duration limit) const { return WaitForStop(token(), limit); }

  std::stop_token token() const { return source_.get_token(); }

 private:
  friend class Context;

  std::stop_source source_;
};

// A cancellation context. A child is cancelled with its parent or on its own; cancelling a child
// leaves the parent alone. Copies share the context.
class Context {
 public:
  // A root context, cancelled only by Cancel().
  Context() = default;

  Context Child() const;

  void Cancel() const { signal_.Fire(); }
  bool Cancelled() const { return signal_.Fired(); }

  // True once cancelled; false when `limit` passes first. Doubles as a sleep that ends early on
  // cancellation.
  bool WaitFor(Duration limit) const { return signal_.WaitFor(limit); }

  std::stop_token token() const { return signal_.token(); }

 private:
  struct ParentLink;

  Signal signal_;
  std::shared_ptr<ParentLink> parent_link_;
};

}  // namespace corvqxia
