#include "lib/utils/signal.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>

namespace corvqxia {
namespace {

struct Forward {
  std::stop_source target;
  void operator()() const { target.request_stop(); }
};

}  // namespace

bool WaitForStop(const std::stop_token& token, Duration limit) {
  if (token.stop_requested()) return true;
  std::mutex mutex;
  std::condition_variable_any wakeup;
  std::unique_lock lock(mutex);
  const auto never = [] { return false; };
  if (limit < Duration::zero()) {
    wakeup.wait(lock, token, never);
  } else {
    wakeup.wait_until(lock, token, SteadyDeadline(limit), never);
  }
  return token.stop_requested();
}

bool WaitForAnyStop(std::initializer_list<std::stop_token> tokens, Duration limit) {
  std::stop_source any;
  std::list<std::stop_callback<Forward>> forwards;
  for (const auto& token : tokens) forwards.emplace_back(token, Forward{any});
  return WaitForStop(any.get_token(), limit);
}

struct Context::ParentLink {
  ParentLink(const std::stop_token& parent, std::stop_source child)
      : link(parent, Forward{std::move(child)}) {}

  std::stop_callback<Forward> link;
};

Context Context::Child() const {
  Context child;
  child.parent_link_ = std::make_shared<ParentLink>(token(), child.signal_.source_);
  return child;
}

}  // namespace corvqxia
