#pragma once

// Which files this process holds open, read from /proc/self/fd.

#include <filesystem>
#include <string>
#include <system_error>

namespace corvqxia::testing {

// The descriptor of this process that has `path` open; -1 when there is none.
inline int DescriptorOf(const std::string& path) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code code;
    if (std::filesystem::read_symlink(entry.path(), code) == path) {
      return std::stoi(entry.path().filename().string());
    }
  }
  return -1;
}

}  // namespace corvqxia::testing
