#include "lib/auto_update/update_runner.h"

#include <system_error>
#include <utility>

namespace corvqxia::auto_update {

const Error kUpdateRunning = Error::New("an update is already running");

Error UpdateRunner::Start(protocol::DeviceUpgrade upgrade, std::function<void(const Error&)> done) {
  {
    MutexLock hold(state_->mutex);
    if (state_->running) return kUpdateRunning;
    state_->running = true;
  }
  const auto finish = [state = state_, done](const Error& result) {
    {
      MutexLock hold(state->mutex);
      state->running = false;
    }
    done(result);
  };
  try {
    workers_.Go(
        "auto update",
        [options = options_, upgrade = std::move(upgrade), finish] {
          finish(Update(upgrade, options));
        },
        finish);
  } catch (const std::system_error& error) {
    MutexLock hold(state_->mutex);
    state_->running = false;
    return Error::New(std::string("start update worker: ") + error.what());
  }
  return {};
}

}  // namespace corvqxia::auto_update
