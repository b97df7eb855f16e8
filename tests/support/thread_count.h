#pragma once

// How many threads a process has now, and how much of its memory is resident.

#include <fstream>
#include <string>

namespace corvqxia::testing {

// The number on the line starting with `field` (e.g. "Threads:") of a process's status file (this
// process's by default); -1 when it cannot be read.
inline long StatusNumber(const std::string& field,
                         const std::string& status_file = "/proc/self/status") {
  std::ifstream status(status_file);
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return -1;
}

// The "Threads:" line of the process's status file (this process's by default).
inline int ThreadCount(const std::string& status_file = "/proc/self/status") {
  return static_cast<int>(StatusNumber("Threads:", status_file));
}

// The resident set size in KiB: the "VmRSS:" line of the process's status file.
inline long ResidentKiB(const std::string& status_file = "/proc/self/status") {
  return StatusNumber("VmRSS:", status_file);
}

}  // namespace corvqxia::testing
