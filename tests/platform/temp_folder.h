#pragma once

// A fresh folder for one test, removed with everything in it when the test ends.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "lib/platform/file.h"

namespace corvqxia::platform {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = ::testing::TempDir() + "platform_test.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempFolder() { EXPECT_TRUE(RemoveAll(path_).ok()); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const { return JoinPath(path_, name); }

 private:
  std::string path_;
};

// Points CORVQXIA_MACHINE_ROOT at a temporary folder for the life of the object.
class TempMachineRoot : public TempFolder {
 public:
  TempMachineRoot() { ::setenv("CORVQXIA_MACHINE_ROOT", path().c_str(), 1); }
  ~TempMachineRoot() { ::unsetenv("CORVQXIA_MACHINE_ROOT"); }
};

}  // namespace corvqxia::platform
