#pragma once

// How many threads this process has now.

#include <fstream>
#include <string>

namespace corvqxia::testing {

// The "Threads:" line of /proc/self/status; -1 when it cannot be read.
inline int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

}  // namespace corvqxia::testing
