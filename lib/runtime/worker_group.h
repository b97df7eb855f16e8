#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/utils/duration.h"
#include "lib/utils/error.h"
#include "lib/utils/wait_group.h"

namespace corvqxia {

// Runs workers on threads of their own and waits for them. A worker is counted before its thread
// starts and uncounted as its last act, so a waiter never sees the group empty while a worker is
// being started. Finished threads are joined by the waits and by each Go, so that a long-lived
// group that starts a worker per event keeps no thread of a past one; the destructor joins the
// rest.
class WorkerGroup {
 public:
  WorkerGroup() = default;
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;
  ~WorkerGroup();

  // Runs `work` on a thread of its own, named `name`, through runtime::RunGuarded: an exception
  // that escapes it ends the worker as a failure, logged with the name, and then `onFailure`
  // (when given) runs with the error before the worker is uncounted. Throws std::system_error, as
  // std::thread does, when no thread can be started; the worker is then not counted.
  void Go(std::string name, std::function<void()> work,
          std::function<void(const Error&)> onFailure = nullptr);

  void Wait();
  // True when every worker ended within `limit`.
  bool WaitFor(Duration limit);

  // How many threads were started and are not joined yet.
  std::size_t Unjoined();

 private:
  struct worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;  // set as the thread's last act
  };

  void joinAll();
  // Joins the threads whose work is over; called with threads_mutex_ held.
  void joinFinished();

  WaitGroup running_;
  std::mutex threads_mutex_;
  std::vector<worker> threads_;
};

}  // namespace corvqxia
