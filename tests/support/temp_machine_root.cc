#include "tests/support/temp_machine_root.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace corvqxia::testing {

TempMachineRoot::TempMachineRoot() {
  std::filesystem::create_directories(DataPath("log"));
  setenv("CORVQXIA_MACHINE_ROOT", root().c_str(), 1);
}

TempMachineRoot::~TempMachineRoot() { unsetenv("CORVQXIA_MACHINE_ROOT"); }

std::string TempMachineRoot::DataFolder() const {
  return folder_.Join("ProgramData/Corvanta/QXIdentityAgent");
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
