#include "lib/auto_update/update_runner.h"

#include <system_error>
#include <utility>

namespace corvqxia::auto_update {

const Error kUpdateRunning = Error::New("an update is already running");

Error UpdateRunner::Start(protocol::DeviceUpgrade upgrade, std::function<void(const Error&)> done) {
  {
    MutexLock hold(mutex_);
    if (running_) return kUpdateRunning;
    running_ = true;
  }
  const auto finish = [this, done](const Error& result) {
    {
      MutexLock hold(mutex_);
      running_ = false;
    }
    done(result);
  };
  try {
    workers_.Go(
        "auto update",
        [this, upgrade = std::move(upgrade), finish] { finish(Update(upgrade, options_)); },
        finish);
  } catch (const std::system_error& error) {
    MutexLock hold(mutex_);
    running_ = false;
    return Error::New(std::string("start update worker: ") + error.what());
  }
  return {};
}

}  // namespace corvqxia::auto_update
