#pragma once

// The scratch folder of a fuzz target whose parser reads a file: one per process, made at the
// first call, removed when the process ends, and set as the machine root (CORVQXIA_MACHINE_ROOT)
// so that everything the agent's code reads or writes stays inside it. It lies in memory
// (/dev/shm) when the host has that, since the agent's writes sync to disk.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace corvqxia::fuzz {

inline const std::string& ScratchRoot() {
  // Never destroyed before the removal at the process's end.
  static const std::string* const root = new std::string([] {
    const std::filesystem::path memory = "/dev/shm";
    const std::filesystem::path parent =
        std::filesystem::is_directory(memory) ? memory : std::filesystem::temp_directory_path();
    std::string pattern = parent / "corvqxia_fuzz.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    ::setenv("CORVQXIA_MACHINE_ROOT", pattern.c_str(), 1);
    std::atexit([] { std::filesystem::remove_all(ScratchRoot()); });
    return pattern;
  }());
  return *root;
}

// The agent's data folder in the scratch machine root, made at the first call.
inline const std::string& ScratchDataFolder() {
  static const std::string* const folder = new std::string([] {
    std::string path = ScratchRoot() + "/ProgramData/Corvanta/QXIdentityAgent";
    std::filesystem::create_directories(path);
    return path;
  }());
  return *folder;
}

// Replaces the file at `path` with `content`.
inline void WriteInput(const std::string& path, std::string_view content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace corvqxia::fuzz
