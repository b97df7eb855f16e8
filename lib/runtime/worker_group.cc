#include "lib/runtime/worker_group.h"

#include <utility>

#include "lib/runtime/thread_entry.h"

namespace corvqxia {

WorkerGroup::~WorkerGroup() {
  running_.Wait();
  joinAll();
}

void WorkerGroup::Go(std::string name, std::function<void()> work,
                     std::function<void(const Error&)> onFailure) {
  running_.Add();
  std::lock_guard lock(threads_mutex_);
  try {
    threads_.emplace_back(
        [this, name = std::move(name), work = std::move(work), onFailure = std::move(onFailure)] {
          if (Error error = runtime::RunGuarded(name, work); error && onFailure) onFailure(error);
          running_.Done();
        });
  } catch (...) {
    running_.Done();
    throw;
  }
}

void WorkerGroup::Wait() { WaitFor(kNoLimit); }

bool WorkerGroup::WaitFor(Duration limit) {
  if (!running_.WaitFor(limit)) return false;
  joinAll();
  return true;
}

void WorkerGroup::joinAll() {
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(threads_mutex_);
    finished.swap(threads_);
  }
  for (auto& thread : finished) thread.join();
}

}  // namespace corvqxia
