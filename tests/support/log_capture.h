#pragma once

#include <cstddef>
#include <string>

#include "tests/support/temp_machine_root.h"

namespace corvqxia::testing {

// Sends every component's log to service.log under a temporary machine root, with the levels of
// `component_debug` (the text of a component.debug file; empty for the defaults), so that tests
// can look for the lines they expect. A logger keeps the first path it is given, so a test
// process makes one capture only.
class LogCapture {
 public:
  explicit LogCapture(const TempMachineRoot& root, const std::string& component_debug = "");

  std::string Log() const;
  // How many lines of `level` ("error", "warning", "info", "debug") carry exactly `message`.
  std::size_t Count(const std::string& level, const std::string& message) const;
  bool Logged(const std::string& level, const std::string& message) const {
    return Count(level, message) > 0;
  }

 private:
  const TempMachineRoot& root_;
};

}  // namespace corvqxia::testing
