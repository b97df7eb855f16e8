#pragma once

// The cancellation of the running job of each command, so that a stop request or the service's
// end reaches the script that runs.

#include <map>
#include <optional>
#include <string>

#include "lib/utils/mutex.h"
#include "lib/utils/signal.h"
#include "lib/utils/thread_annotations.h"

namespace corvqxia::command {

class JobManager {
 public:
  // A new job context for the command (not derived from the service's stop signal); none once the
  // manager is closed. A job still registered for the command is cancelled and replaced, logged
  // as a warning "job id registered: ...".
  std::optional<Context> Register(const std::string& commandID) EXCLUDES(m_);
  // Cancels the command's job and forgets it; the last one to go after Abort gives `done`.
  void Unregister(const std::string& commandID) EXCLUDES(m_);
  // Cancels the command's running job, keeping its entry; false when it has none to cancel.
  bool Stop(const std::string& commandID) EXCLUDES(m_);
  // Closes the manager and cancels every job; `done` is given once none remains registered.
  Signal Abort() EXCLUDES(m_);

 private:
  void giveDoneIfClean() REQUIRES(m_);

  Mutex m_;
  // Command ID -> the context of its running job; empty once cancelled by Stop or Abort.
  std::map<std::string, std::optional<Context>> cancelMap_ GUARDED_BY(m_);
  bool closed_ GUARDED_BY(m_) = false;
  Signal done_;
};

}  // namespace corvqxia::command
