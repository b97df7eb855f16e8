#pragma once

// Runs the self-update off the conversation's message worker, so that a slow download never holds
// up the messages after it, and one update at a time.

#include <functional>
#include <memory>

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
  // Updates run as workers of `workers`, whose waits (and destructor) join them: the process
  // passes the group that its stop waits for, so that no update outlives the stop.
  UpdateRunner(UpdaterOptions options, WorkerGroup& workers)
      : options_(std::move(options)), workers_(workers) {}
  UpdateRunner(const UpdateRunner&) = delete;
  UpdateRunner& operator=(const UpdateRunner&) = delete;

  // Runs Update(`upgrade`) on a worker, then `done` with its result on that worker. Refused with
  // kUpdateRunning, without `done`, while an earlier update has not finished: the installer it
  // starts replaces the agent anyway, and the cloud pushes again to a device that still runs an
  // old build. The worker needs nothing of the runner, which may go first.
  Error Start(protocol::DeviceUpgrade upgrade, std::function<void(const Error&)> done);

 private:
  struct Running {
    Mutex mutex;
    bool running GUARDED_BY(mutex) = false;
  };

  const UpdaterOptions options_;
  WorkerGroup& workers_;
  const std::shared_ptr<Running> state_ = std::make_shared<Running>();
};

}  // namespace corvqxia::auto_update
