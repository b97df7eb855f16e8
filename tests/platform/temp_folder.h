#pragma once

// A machine root for the platform tests: an empty temporary folder that CORVQXIA_MACHINE_ROOT
// points at for the life of the object (no data folder, unlike tests/support/temp_machine_root.h).

#include <stdlib.h>

#include "tests/support/temp_folder.h"

namespace corvqxia::platform {

class TempMachineRoot : public testing::TempFolder {
 public:
  TempMachineRoot() : TempFolder("platform_test") {
    ::setenv("CORVQXIA_MACHINE_ROOT", path().c_str(), 1);
  }
  ~TempMachineRoot() { ::unsetenv("CORVQXIA_MACHINE_ROOT"); }
};

}  // namespace corvqxia::platform
