#include "tests/support/log_capture.h"

#include "lib/logger/key_value_format.h"
#include "lib/logger/logger.h"

namespace corvqxia::testing {

LogCapture::LogCapture(const TempMachineRoot& root, const std::string& component_debug)
    : root_(root) {
  std::string debug_path;
  if (!component_debug.empty()) {
    root_.WriteDataFile("component.debug", component_debug);
    debug_path = root_.DataPath("component.debug");
  }
  logger::ResetLogPathAndLogLevel(root_.DataPath("log/service.log"), debug_path);
}

std::string LogCapture::Log() const { return root_.ReadDataFile("log/service.log"); }

std::size_t LogCapture::Count(const std::string& level, const std::string& message) const {
  const std::string line = "level=" + level + " msg=" + logger::FormatValue(message) + " ";
  const std::string log = Log();
  std::size_t count = 0;
  for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace corvqxia::testing
