#pragma once

// Sends the process's log lines to the service log of a temporary machine root and looks them up.

#include <string>
#include <string_view>

#include "lib/logger/key_value_format.h"
#include "lib/logger/logger.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::system {

class LogCapture {
 public:
  explicit LogCapture(const testing::TempMachineRoot& root)
      : path_(root.DataPath("log/service.log")) {
    logger::ResetLogPathAndLogLevel(path_, "");
  }

  std::string Content() const { return testing::ReadWholeFile(path_); }

  // True when a line of `level` ("error", "warning", "info") has exactly `message`.
  bool Has(std::string_view level, std::string_view message) const {
    const std::string entry =
        "level=" + std::string(level) + " msg=" + logger::FormatValue(message) + " ";
    return Content().find(entry) != std::string::npos;
  }

 private:
  std::string path_;
};

}  // namespace corvqxia::system
