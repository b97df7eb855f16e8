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
  joinFinished();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([this, name = std::move(name), work = std::move(work),
                        onFailure = std::move(onFailure), finished] {
      if (Error error = runtime::RunGuarded(name, work); error && onFailure) onFailure(error);
      running_.Done();
      finished->store(true);
    });
    threads_.push_back({std::move(thread), std::move(finished)});
  } catch (...) {
    running_.Done();
    throw;
  }
}

std::size_t WorkerGroup::Unjoined() {
  std::lock_guard lock(threads_mutex_);
  return threads_.size();
}

void WorkerGroup::joinFinished() {
  std::erase_if(threads_, [](worker& held) {
    if (!held.finished->load()) return false;
    held.thread.join();  // its work is over: the thread is returning
    return true;
  });
}

void WorkerGroup::Wait() { WaitFor(kNoLimit); }

bool WorkerGroup::WaitFor(Duration limit) {
  if (!running_.WaitFor(limit)) return false;
  joinAll();
  return true;
}

void WorkerGroup::joinAll() {
  std::vector<worker> finished;
  {
    std::lock_guard lock(threads_mutex_);
    finished.swap(threads_);
  }
  for (worker& held : finished) held.thread.join();
}

}  // namespace corvqxia
