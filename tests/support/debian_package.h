#pragma once

// Debian packages that a test builds with dpkg-deb from a tree of files in a folder of its own
// (header only; dpkg-deb comes with dpkg).

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace corvqxia::testing {

class DebianPackageTree {
 public:
  // The tree is "tree/" in `folder`, dpkg-deb's output goes to "dpkg-deb.out" there.
  explicit DebianPackageTree(const TempFolder& folder) : folder_(folder) {}

  // The path of `name` in the tree ("DEBIAN/control", "usr/sbin/...").
  std::string Path(const std::string& name) const { return folder_.Join("tree/" + name); }

  void Add(const std::string& name, const std::string& content, int mode = 0644) const {
    std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
    folder_.WriteFile("tree/" + name, content);
    std::filesystem::permissions(Path(name), static_cast<std::filesystem::perms>(mode));
  }

  // Builds the tree into `deb`, every member owned by root: dpkg-deb's exit code.
  int Build(const std::string& deb) const {
    return DpkgDeb({"--root-owner-group", "--build", Path(""), deb});
  }

  // Runs dpkg-deb with `arguments`, its output into Output(): the exit code (-1 when it did not
  // end within 30 seconds).
  int DpkgDeb(const std::vector<std::string>& arguments) const {
    std::filesystem::remove(folder_.Join("dpkg-deb.out"));
    std::vector<std::string> argv = {"/usr/bin/dpkg-deb"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess process(argv, {}, folder_.Join("dpkg-deb.out"));
    return process.WaitForExit(std::chrono::seconds(30)).value_or(-1);
  }
  std::string Output() const { return folder_.ReadFile("dpkg-deb.out"); }

 private:
  const TempFolder& folder_;
};

}  // namespace corvqxia::testing
