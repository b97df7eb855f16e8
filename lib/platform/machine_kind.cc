#include "lib/platform/machine_kind.h"

#include <fmt/format.h>
#include <grp.h>

#include <array>
#include <atomic>

#include "lib/utils/mutex.h"

namespace corvqxia::platform {
namespace {

constexpr std::string_view kEmulatedName = "emulated";
constexpr std::string_view kNativeName = "native";

std::atomic<MachineKind> selected_kind{MachineKind::kEmulated};
Mutex settings_lock;
MachineSettings& SelectedSettings() REQUIRES(settings_lock) {
  static MachineSettings settings;
  return settings;
}

bool GroupExists(const char* name) {
  group entry{};
  group* found = nullptr;
  std::array<char, 16384> buffer{};
  return getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr;
}

}  // namespace

std::string_view MachineKindName(MachineKind kind) {
  return kind == MachineKind::kNative ? kNativeName : kEmulatedName;
}

Result<MachineKind> ParseMachineKind(std::string_view text) {
  if (text == kNativeName) return MachineKind::kNative;
  if (text == kEmulatedName) return MachineKind::kEmulated;
  return Error::New(fmt::format("unknown machine kind \"{}\" (expected \"{}\" or \"{}\")", text,
                                kNativeName, kEmulatedName));
}

void SelectMachine(MachineSettings settings) {
  MutexLock lock(settings_lock);
  selected_kind.store(settings.kind, std::memory_order_relaxed);
  SelectedSettings() = std::move(settings);
}

MachineSettings SelectedMachine() {
  MutexLock lock(settings_lock);
  return SelectedSettings();
}

bool OnNativeMachine() {
  return selected_kind.load(std::memory_order_relaxed) == MachineKind::kNative;
}

std::string DefaultAdminGroup() {
  if (!GroupExists("sudo") && GroupExists("wheel")) return "wheel";
  return "sudo";
}

}  // namespace corvqxia::platform
