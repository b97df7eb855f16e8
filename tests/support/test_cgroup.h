#pragma once

// A control group (cgroup v2) of one test, made under the test process's own group and removed
// with every process and group in it when the object goes, also when the test failed. None where
// this process cannot make one (no cgroup2 hierarchy, no right to write it); the tests that need
// one then skip, saying why. And whether a process has ended.

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "lib/platform/linux/job_cgroup.h"
#include "lib/platform/process.h"

namespace corvqxia::testing {

class TestCgroup {
 public:
  TestCgroup() {
    Result<std::string> own = platform::OwnCgroup();
    if (!own.ok()) {
      missing_ = own.error().Message();
      return;
    }
    Result<std::unique_ptr<platform::JobCgroup>> made = platform::JobCgroup::Make(*own);
    if (!made.ok()) {
      missing_ = made.error().Message();
      return;
    }
    group_ = std::move(*made);
  }

  bool available() const { return group_ != nullptr; }
  // Why there is none.
  const std::string& missing() const { return missing_; }
  // The group's folder.
  const std::string& path() const { return group_->path(); }

  // The folders of the groups right below it.
  std::vector<std::string> Children() const {
    std::vector<std::string> folders;
    std::error_code error;
    for (std::filesystem::directory_iterator it(path(), error), end; !error && it != end;
         it.increment(error)) {
      if (it->is_directory(error)) folders.push_back(it->path().string());
    }
    return folders;
  }

 private:
  std::unique_ptr<platform::JobCgroup> group_;
  std::string missing_;
};

// True when `pid` has ended (gone, or a zombie nobody has reaped yet).
inline bool ProcessEnded(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat(std::istreambuf_iterator<char>(in), {});
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
}

}  // namespace corvqxia::testing
