#pragma once

// The service wrapper: runs a program as the system's service. Started from a console it calls
// Start, waits for an interrupt or a termination request, then calls Stop. Under a service
// manager that offers a notification socket (systemd's NOTIFY_SOCKET) it also reports READY=1
// after Start and STOPPING=1 before Stop.

#include <memory>
#include <string>

#include "lib/utils/error.h"

namespace corvqxia::platform {

struct ServiceConfig {
  std::string name;
  std::string display_name;
  std::string description;
};

// What the wrapper drives. Start must return promptly; Stop returns once the program has stopped.
class ServiceProgram {
 public:
  virtual ~ServiceProgram() = default;
  virtual Error Start() = 0;
  virtual Error Stop() = 0;
};

class Service {
 public:
  virtual ~Service() = default;
  // Blocks until the service has been stopped.
  virtual Error Run() = 0;
};

// Creates the service around `program`, which must outlive it. Creating it prepares the process
// to receive stop requests, so call it before starting any thread.
Result<std::unique_ptr<Service>> CreateService(ServiceProgram& program, const ServiceConfig& config);

}  // namespace corvqxia::platform
