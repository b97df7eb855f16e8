#pragma once

// The native machine for a test: selected for the life of the object, with its facts read under
// `facts_root` (native/facts_root.h; "" for this computer's own). Afterwards the process has the
// emulated machine and the computer's own facts again.

#include <string>

#include "lib/platform/machine_kind.h"
#include "lib/platform/native/facts_root.h"

namespace corvqxia::testing {

class NativeMachine {
 public:
  explicit NativeMachine(std::string facts_root = "") {
    platform::native::SetFactsRoot(std::move(facts_root));
    platform::SelectMachine({.kind = platform::MachineKind::kNative, .admin_group = "sudo"});
  }
  ~NativeMachine() {
    platform::SelectMachine({});
    platform::native::SetFactsRoot("");
  }
  NativeMachine(const NativeMachine&) = delete;
  NativeMachine& operator=(const NativeMachine&) = delete;
};

}  // namespace corvqxia::testing
