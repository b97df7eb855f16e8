#include "lib/runtime/machine_selection.h"

#include <fmt/format.h>

#include "lib/platform/file.h"
#include "lib/runtime/config_manager.h"
#include "lib/runtime/files.h"

namespace corvqxia::runtime {
namespace {

constexpr char kProvisionHint[] = "provision with --machine native or --machine emulated";

// The setting as the installation holds it now: start-up reads it afresh, past the settings cache.
Result<std::string> ReadSetting(std::string_view key) {
  ASSIGN_OR_RETURN(const std::string path, GetDataFolder(key));
  return platform::ReadFile(path);
}

}  // namespace

Result<platform::MachineSettings> SelectInstalledMachine() {
  Result<std::string> kind_text = ReadSetting(kMachineConfig);
  if (!kind_text.ok()) {
    return Error::New(fmt::format("the installation names no machine ({}): {}",
                                  kind_text.error().Message(), kProvisionHint));
  }
  Result<platform::MachineKind> kind = platform::ParseMachineKind(*kind_text);
  if (!kind.ok()) return Error::New(fmt::format("{}: {}", kind.error().Message(), kProvisionHint));
  platform::MachineSettings settings;
  settings.kind = *kind;
  if (settings.kind == platform::MachineKind::kNative) {
    Result<std::string> admin_group = ReadSetting(kAdminGroupConfig);
    if (!admin_group.ok() || admin_group->empty()) {
      return Error::New(fmt::format(
          "the native installation names no administrators group (setting \"{}\"): provision "
          "again with --admin-group",
          kAdminGroupConfig));
    }
    settings.admin_group = *admin_group;
  }
  platform::SelectMachine(settings);
  return settings;
}

}  // namespace corvqxia::runtime
