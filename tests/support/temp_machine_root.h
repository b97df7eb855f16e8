#pragma once

#include <string>

#include "tests/support/temp_folder.h"

namespace corvqxia::testing {

// A fresh machine root in a temporary folder, with an empty data folder and its log folder,
// installed as CORVQXIA_MACHINE_ROOT for the life of the object and removed afterwards.
class TempMachineRoot {
 public:
  TempMachineRoot();
  ~TempMachineRoot();
  TempMachineRoot(const TempMachineRoot&) = delete;
  TempMachineRoot& operator=(const TempMachineRoot&) = delete;

  const std::string& root() const { return folder_.path(); }
  std::string DataFolder() const;
  std::string DataPath(const std::string& name) const;

  void WriteDataFile(const std::string& name, const std::string& content) const;
  // The file's content; empty when it does not exist.
  std::string ReadDataFile(const std::string& name) const;

 private:
  TempFolder folder_;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace corvqxia::testing
