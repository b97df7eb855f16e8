#pragma once

// A fresh folder for one test, made under the system's temporary folder ($TMPDIR, else /tmp) and
// removed with everything in it when the object goes.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace corvqxia::testing {

class TempFolder {
 public:
  // The folder's name starts with `prefix`.
  explicit TempFolder(const std::string& prefix = "corvqxia-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed for " << pattern;
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }

  // `name` (a relative path) inside the folder.
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

  // Writes `content` to `name` inside the folder and returns the file's path.
  std::string WriteFile(const std::string& name, const std::string& content) const {
    std::ofstream(Join(name), std::ios::binary) << content;
    return Join(name);
  }

  // The content of `name` inside the folder; empty when it cannot be read.
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(Join(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string path_;
};

}  // namespace corvqxia::testing
