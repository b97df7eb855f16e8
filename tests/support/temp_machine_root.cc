#include "tests/support/temp_machine_root.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace corvqxia::testing {

TempMachineRoot::TempMachineRoot() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvqxia-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  root_ = pattern;
  std::filesystem::create_directories(DataPath("log"));
  setenv("CORVQXIA_MACHINE_ROOT", root_.c_str(), 1);
}

TempMachineRoot::~TempMachineRoot() {
  unsetenv("CORVQXIA_MACHINE_ROOT");
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::string TempMachineRoot::DataFolder() const {
  return root_ + "/ProgramData/Corvanta/QXIdentityAgent";
}

std::string TempMachineRoot::DataPath(const std::string& name) const {
  return DataFolder() + "/" + name;
}

void TempMachineRoot::WriteDataFile(const std::string& name, const std::string& content) const {
  std::ofstream(DataPath(name), std::ios::binary) << content;
}

std::string TempMachineRoot::ReadDataFile(const std::string& name) const {
  return ReadWholeFile(DataPath(name));
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace corvqxia::testing
