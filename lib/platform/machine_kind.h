#pragma once

// Which machine the platform functions act on: the emulated Windows machine held under the machine
// root, or the Linux computer the agent runs on. The choice is made once per process, before the
// first call whose form differs between the two (accounts and groups, sessions, machine facts, the
// script interpreters, the installer); every other platform function is the same on both. The
// emulated machine is the choice until one is made.

#include <string>
#include <string_view>

#include "lib/utils/error.h"

namespace corvqxia::platform {

enum class MachineKind { kEmulated, kNative };

// The choice and what goes with it.
struct MachineSettings {
  MachineKind kind = MachineKind::kEmulated;
  // The Linux group that stands for the administrators group on the native machine.
  std::string admin_group;
};

// "emulated" or "native": the text an installation stores.
std::string_view MachineKindName(MachineKind kind);

// The kind a stored text names; an error that names the two texts for any other.
Result<MachineKind> ParseMachineKind(std::string_view text);

// Makes `settings` the process's machine.
void SelectMachine(MachineSettings settings);

// The process's machine.
MachineSettings SelectedMachine();

// Whether the process acts on the Linux computer it runs on. Cheap: the platform's functions ask
// it at every call to pick their form.
bool OnNativeMachine();

// The administrators group of a new native installation: "sudo" where the computer has that group,
// else "wheel" where it has that one, else "sudo".
std::string DefaultAdminGroup();

}  // namespace corvqxia::platform
