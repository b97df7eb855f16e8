// The machine's environment: its own variables (from its Windows folder and NetBIOS name), then
// the process environment. The same on both machines: it asks the machine's own functions.

#include "lib/platform/environment.h"

#include <optional>

#include "lib/platform/emulated/text.h"
#include "lib/platform/linux/host_facts.h"
#include "lib/platform/machine.h"
#include "lib/platform/system_facts.h"
#include "lib/platform/windows_error.h"
#include "lib/utils/utf16.h"

namespace corvqxia::platform {
namespace {

// The machine's own value of `name`, if it has one by that name.
Result<std::optional<std::string>> MachineVariable(std::string_view name) {
  using emulated::EqualsIgnoringCase;
  if (EqualsIgnoringCase(name, "COMPUTERNAME")) {
    Result<std::u16string> computer_name = GetComputerNameEx(ComputerNameFormat::kNetBios);
    if (!computer_name.ok()) return computer_name.error();
    Result<std::string> text = Utf16ToUtf8(*computer_name);
    if (!text.ok()) return text.error();
    return std::optional<std::string>(std::move(*text));
  }
  const bool is_drive = EqualsIgnoringCase(name, "SystemDrive");
  if (!is_drive && !EqualsIgnoringCase(name, "SystemRoot") && !EqualsIgnoringCase(name, "windir")) {
    return std::optional<std::string>();
  }
  Result<std::string> windows_directory = SystemWindowsDirectory();
  if (!windows_directory.ok()) return windows_directory.error();
  return std::optional<std::string>(is_drive ? windows_directory->substr(0, 2)
                                             : std::move(*windows_directory));
}

Result<std::optional<std::string>> Lookup(std::string_view name) {
  Result<std::optional<std::string>> machine = MachineVariable(name);
  if (!machine.ok() || machine->has_value()) return machine;
  for (auto& [entry_name, value] : ProcessEnvironmentEntries()) {
    if (emulated::EqualsIgnoringCase(entry_name, name)) {
      return std::optional<std::string>(std::move(value));
    }
  }
  return std::optional<std::string>();
}

}  // namespace

Result<std::string> EnvironmentVariable(std::string_view name) {
  Result<std::optional<std::string>> value = Lookup(name);
  if (!value.ok()) return value.error();
  if (!value->has_value()) {
    return WindowsError("GetEnvironmentVariable " + std::string(name), kErrorEnvvarNotFound);
  }
  return std::move(**value);
}

Result<std::string> ExpandEnvironment(std::string_view text) {
  std::string expanded;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      expanded.push_back(text[i++]);
      continue;
    }
    const std::size_t end = text.find('%', i + 1);
    if (end != std::string_view::npos) {
      Result<std::optional<std::string>> value = Lookup(text.substr(i + 1, end - i - 1));
      if (!value.ok()) return value.error();
      if (value->has_value()) {
        expanded += **value;
        i = end + 1;
        continue;
      }
    }
    // Not a reference to a set variable: the '%' stays and the scan goes on after it.
    expanded.push_back('%');
    ++i;
  }
  return expanded;
}

}  // namespace corvqxia::platform
