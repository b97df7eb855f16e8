#pragma once

// The service wrapper: runs a program as the system's service. Started from a console it calls
// Start, waits for an interrupt or a termination request, then calls Stop. Under a service
// manager that offers a notification socket (systemd's NOTIFY_SOCKET) it also reports READY=1 once
// the program says its start-up has run through, the reason when the program says its start-up
// stopped (STATUS=), and STOPPING=1 before Stop. On Linux the stop requests are SIGINT and SIGTERM.

#include <memory>
#include <string>

#include "lib/utils/error.h"

namespace corvqxia::platform {

struct ServiceConfig {
  std::string name;
  std::string display_name;
  std::string description;
};

// What a program tells the service manager about its start-up, from any thread.
class ServiceStatus {
 public:
  virtual ~ServiceStatus() = default;
  // The start-up has run through: the service is ready.
  virtual void Ready() = 0;
  // The start-up stopped for `reason`: the service stays, without work, and is never ready.
  virtual void StartUpStopped(const std::string& reason) = 0;
};

// What the wrapper drives. Start must return promptly and report the rest of its start-up through
// `status`, which outlives the program's run; Stop returns once the program has stopped.
class ServiceProgram {
 public:
  virtual ~ServiceProgram() = default;
  virtual Error Start(ServiceStatus& status) = 0;
  virtual Error Stop() = 0;
};

class Service {
 public:
  virtual ~Service() = default;
  // Calls Start, waits for a stop request, then calls Stop, and returns when the service has been
  // stopped. An error from Start is returned at once, without Stop. Otherwise the result is Stop's
  // error, else a failure to notify the service manager.
  virtual Error Run() = 0;
};

// Creates the service around `program`, which must outlive it. Creating it prepares the process
// to receive stop requests (on Linux: blocks SIGINT and SIGTERM in the calling thread, and so in
// every thread it starts later), so call it before starting any thread, and call Run on the same
// thread. It also makes every file and folder the service creates private (MakeNewFilesPrivate). On
// Linux `config` is informational: the service's name belongs to its systemd unit.
Result<std::unique_ptr<Service>> CreateService(ServiceProgram& program,
                                               const ServiceConfig& config);

}  // namespace corvqxia::platform
