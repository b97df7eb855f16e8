#include "lib/utils/worker_group.h"

namespace corvqxia {

WorkerGroup::~WorkerGroup() {
  running_.Wait();
  joinAll();
}

void WorkerGroup::Go(std::function<void()> work) {
  running_.Add();
  std::lock_guard lock(threads_mutex_);
  threads_.emplace_back([this, work = std::move(work)] {
    work();
    running_.Done();
  });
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
