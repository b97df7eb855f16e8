#pragma once

// How many threads a process has now.

#include <fstream>
#include <string>

namespace corvqxia::testing {

// The "Threads:" line of the process's status file (this process's by default); -1 when it
// cannot be read.
inline int ThreadCount(const std::string& status_file = "/proc/self/status") {
  std::ifstream status(status_file);
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

}  // namespace corvqxia::testing
