#pragma once

// Sends every component's log to service.log in a temporary machine root, with the request
// manager at debug level, so that tests can look for the lines they expect. A logger keeps the
// first path it is given, so a test process makes one capture only.

#include <cstddef>
#include <string>

#include "lib/logger/key_value_format.h"
#include "lib/logger/logger.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::channel_manager {

class LogCapture {
 public:
  LogCapture() {
    machine_.WriteDataFile("component.debug", "lib_chanel_manager=5\n");
    logger::ResetLogPathAndLogLevel(machine_.DataPath("log/service.log"),
                                    machine_.DataPath("component.debug"));
  }

  // How many lines of `level` ("error", "warning", "info", "debug") carry the message `msg`.
  std::size_t Count(const std::string& level, const std::string& msg) const {
    const std::string line = "level=" + level + " msg=" + logger::FormatValue(msg) + " ";
    const std::string log = Log();
    std::size_t count = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
      ++count;
    }
    return count;
  }
  std::string Log() const { return machine_.ReadDataFile("log/service.log"); }

 private:
  testing::TempMachineRoot machine_;
};

}  // namespace corvqxia::channel_manager
