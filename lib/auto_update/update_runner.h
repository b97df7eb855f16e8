#pragma once

// Runs the self-update off the conversation's message worker, so that a slow download never holds
// up the messages after it, and one update at a time.

#include <functional>

#include "lib/auto_update/auto_update.h"
#include "lib/protocol/device.h"
#include "lib/runtime/worker_group.h"
#include "lib/utils/error.h"
#include "lib/utils/mutex.h"

namespace corvqxia::auto_update {

// Error of an update asked for while another one runs.
extern const Error kUpdateRunning;

class UpdateRunner {
 public:
  explicit UpdateRunner(UpdaterOptions options) : options_(std::move(options)) {}
  // Waits for a running update (cancel its options' context first to end it early).
  ~UpdateRunner() = default;
  UpdateRunner(const UpdateRunner&) = delete;
  UpdateRunner& operator=(const UpdateRunner&) = delete;

  // Runs Update(`upgrade`) on a worker of its own, then `done` with its result on that worker.
  // Refused with kUpdateRunning, without `done`, while an earlier update has not finished: the
  // installer it starts replaces the agent anyway, and the cloud pushes again to a device that
  // still runs an old build.
  Error Start(protocol::DeviceUpgrade upgrade, std::function<void(const Error&)> done);

 private:
  const UpdaterOptions options_;
  Mutex mutex_;
  bool running_ GUARDED_BY(mutex_) = false;
  // Last, so that it is joined before the rest goes.
  WorkerGroup workers_;
};

}  // namespace corvqxia::auto_update
