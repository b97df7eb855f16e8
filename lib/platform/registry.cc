// The registry: the keys of the process's machine (emulated/registry.h, native/registry.h) over
// the volatile hardware keys that both build from the host's processors.

#include "lib/platform/registry.h"

#include <optional>
#include <utility>
#include <vector>

#include "lib/platform/emulated/registry.h"
#include "lib/platform/emulated/text.h"
#include "lib/platform/linux/host_facts.h"
#include "lib/platform/machine_facts.h"
#include "lib/platform/machine_kind.h"
#include "lib/platform/native/registry.h"
#include "lib/platform/windows_error.h"

namespace corvqxia::platform {
namespace {

using emulated::EqualsIgnoringCase;
using emulated::StartsWithIgnoringCase;

constexpr char kProcessorKeyPrefix[] = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\";
constexpr char kProcessorNameValue[] = "ProcessorNameString";

// The volatile values of a hardware key, and whether it is one (or above one).
struct HardwareKey {
  bool exists = false;
  RegistryValues values;
};

Result<HardwareKey> ReadHardwareKey(std::string_view path) {
  HardwareKey key;
  const std::string_view prefix = kProcessorKeyPrefix;
  if (IsRegistryKeyOrAncestor(path, TrimRegistryKeyPath(prefix))) {
    key.exists = true;
    return key;
  }
  if (!StartsWithIgnoringCase(path, prefix)) return key;
  const std::string_view number = path.substr(prefix.size());
  if (number.empty() || number.size() > 4 ||
      number.find_first_not_of("0123456789") != std::string_view::npos) {
    return key;
  }
  ASSIGN_OR_RETURN(std::vector<std::string> names, HostProcessorNames());
  const std::size_t processor = std::stoul(std::string(number));
  if (processor >= names.size()) return key;
  key.exists = true;
  if (!(names)[processor].empty()) {
    key.values.emplace_back(kProcessorNameValue,
                            RegistryString{(names)[processor], RegistryValueType::kString});
  }
  return key;
}

class ValuesRegistryKey final : public RegistryKey {
 public:
  explicit ValuesRegistryKey(RegistryValues values) : values_(std::move(values)) {}

  Result<RegistryString> GetStringValue(std::string_view name) const override {
    for (const auto& [value_name, value] : values_) {
      if (EqualsIgnoringCase(value_name, name)) return value;
    }
    return WindowsError("RegQueryValueEx " + std::string(name), kErrorFileNotFound);
  }

 private:
  RegistryValues values_;
};

}  // namespace

std::string_view TrimRegistryKeyPath(std::string_view path) {
  while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return path;
}

bool IsRegistryKeyOrAncestor(std::string_view ancestor, std::string_view path) {
  return EqualsIgnoringCase(ancestor, path) ||
         (path.size() > ancestor.size() && path[ancestor.size()] == '\\' &&
          StartsWithIgnoringCase(path, ancestor));
}

Result<std::unique_ptr<RegistryKey>> OpenRegistryKey(RegistryRoot /*root*/, std::string_view path,
                                                     std::uint32_t access) {
  const std::string context = "RegOpenKeyEx " + std::string(path);
  if ((access & ~(kKeyRead | kKeyWow64_64Key | kKeyWow64_32Key)) != 0) {
    return WindowsError(context, kErrorAccessDenied);
  }
  const std::string_view key_path = TrimRegistryKeyPath(path);
  ASSIGN_OR_RETURN(std::optional<RegistryValues> machine,
                   OnNativeMachine() ? native::RegistryKeyValues(key_path)
                                     : emulated::RegistryKeyValues(key_path));
  ASSIGN_OR_RETURN(HardwareKey hardware, ReadHardwareKey(key_path));
  if (!machine && !hardware.exists) return WindowsError(context, kErrorFileNotFound);
  // The machine's values come first, so they win over the volatile ones of the same name.
  RegistryValues values = machine.value_or(RegistryValues());
  for (auto& value : hardware.values) values.push_back(std::move(value));
  return std::unique_ptr<RegistryKey>(new ValuesRegistryKey(std::move(values)));
}

}  // namespace corvqxia::platform
