#include "lib/platform/registry.h"

#include <boost/json/value.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "lib/platform/emulated/json_fields.h"
#include "lib/platform/emulated/registry_state.h"
#include "lib/platform/emulated/state_store.h"
#include "lib/platform/emulated/text.h"
#include "lib/platform/linux/host_facts.h"
#include "lib/platform/windows_error.h"

namespace corvqxia::platform {
namespace emulated {
namespace {

constexpr char kLocalMachine[] = "HKEY_LOCAL_MACHINE";
constexpr char kProcessorKeyPrefix[] = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\";
constexpr char kProcessorNameValue[] = "ProcessorNameString";

using Values = std::vector<std::pair<std::string, RegistryString>>;

// A key path without separators at either end.
std::string_view TrimSeparators(std::string_view path) {
  while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return path;
}

// True when `ancestor` is `path` or a key above it.
bool IsKeyOrAncestor(std::string_view ancestor, std::string_view path) {
  return EqualsIgnoringCase(ancestor, path) ||
         (path.size() > ancestor.size() && path[ancestor.size()] == '\\' &&
          StartsWithIgnoringCase(path, ancestor));
}

const char* TypeName(RegistryValueType type) {
  return type == RegistryValueType::kExpandString ? "REG_EXPAND_SZ" : "REG_SZ";
}

Result<RegistryString> ValueFromJson(const boost::json::value& value) {
  if (!value.is_object()) {
    return CorruptState(kRegistryStateFile, "a value is not {\"type\": ..., \"data\": ...}");
  }
  Result<std::string> type = TextField(value.get_object(), "type", kRegistryStateFile);
  Result<std::string> data = TextField(value.get_object(), "data", kRegistryStateFile);
  if (!type.ok()) return type.error();
  if (!data.ok()) return data.error();
  if (*type == "REG_SZ") return RegistryString{std::move(*data), RegistryValueType::kString};
  if (*type == "REG_EXPAND_SZ") {
    return RegistryString{std::move(*data), RegistryValueType::kExpandString};
  }
  return CorruptState(kRegistryStateFile, "unsupported value type \"" + *type + "\"");
}

// The keys stored under HKEY_LOCAL_MACHINE.
Result<boost::json::object> StoredKeys(const boost::json::value& document) {
  ASSIGN_OR_RETURN(boost::json::object roots, DocumentObject(document, kRegistryStateFile));
  return ObjectField(roots, kLocalMachine, kRegistryStateFile);
}

// The member of `object` named `name` without regard to case.
template <typename Object>
auto FindIgnoringCase(Object& object, std::string_view name) -> decltype(&*object.begin()) {
  for (auto& member : object) {
    if (EqualsIgnoringCase(member.key(), name)) return &member;
  }
  return nullptr;
}

// The volatile values of a hardware key, and whether it is one (or above one).
struct HardwareKey {
  bool exists = false;
  Values values;
};

Result<HardwareKey> ReadHardwareKey(std::string_view path) {
  HardwareKey key;
  const std::string_view prefix = kProcessorKeyPrefix;
  if (IsKeyOrAncestor(path, TrimSeparators(prefix))) {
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

class EmulatedRegistryKey final : public RegistryKey {
 public:
  explicit EmulatedRegistryKey(Values values) : values_(std::move(values)) {}

  Result<RegistryString> GetStringValue(std::string_view name) const override {
    for (const auto& [value_name, value] : values_) {
      if (EqualsIgnoringCase(value_name, name)) return value;
    }
    return WindowsError("RegQueryValueEx " + std::string(name), kErrorFileNotFound);
  }

 private:
  Values values_;
};

Error ChangeKeys(const std::function<Error(boost::json::object& keys)>& change) {
  return UpdateState(kRegistryStateFile, [&](boost::json::value& document) {
    ASSIGN_OR_RETURN(boost::json::object roots, DocumentObject(document, kRegistryStateFile));
    ASSIGN_OR_RETURN(boost::json::object keys, StoredKeys(document));
    RETURN_IF_ERROR(change(keys));
    (roots)[kLocalMachine] = std::move(keys);
    document = std::move(roots);
    return Error();
  });
}

}  // namespace

Error SetRegistryValue(std::string_view key_path, std::string_view name,
                       const RegistryString& value) {
  const std::string_view path = TrimSeparators(key_path);
  if (path.empty()) return WindowsError("RegSetValueEx", kErrorInvalidParameter);
  return ChangeKeys([&](boost::json::object& keys) {
    boost::json::key_value_pair* key = FindIgnoringCase(keys, path);
    boost::json::value& values = key != nullptr ? key->value() : keys[path];
    if (!values.is_object()) values = boost::json::object();
    boost::json::key_value_pair* existing = FindIgnoringCase(values.get_object(), name);
    boost::json::value& stored =
        existing != nullptr ? existing->value() : values.get_object()[name];
    stored = boost::json::object{{"type", TypeName(value.type)}, {"data", value.value}};
    return Error();
  });
}

Error DeleteRegistryValue(std::string_view key_path, std::string_view name) {
  const std::string_view path = TrimSeparators(key_path);
  return ChangeKeys([&](boost::json::object& keys) {
    boost::json::key_value_pair* key = FindIgnoringCase(keys, path);
    boost::json::key_value_pair* value = key != nullptr && key->value().is_object()
                                             ? FindIgnoringCase(key->value().get_object(), name)
                                             : nullptr;
    if (value == nullptr) {
      return WindowsError("RegDeleteValue " + std::string(name), kErrorFileNotFound);
    }
    boost::json::object& values = key->value().get_object();
    values.erase(std::string(value->key()));
    if (values.empty()) keys.erase(std::string(key->key()));
    return Error();
  });
}

}  // namespace emulated

Result<std::unique_ptr<RegistryKey>> OpenRegistryKey(RegistryRoot /*root*/, std::string_view path,
                                                     std::uint32_t access) {
  const std::string context = "RegOpenKeyEx " + std::string(path);
  if ((access & ~(kKeyRead | kKeyWow64_64Key | kKeyWow64_32Key)) != 0) {
    return WindowsError(context, kErrorAccessDenied);
  }
  const std::string_view key_path = emulated::TrimSeparators(path);
  ASSIGN_OR_RETURN(boost::json::value document, emulated::ReadState(emulated::kRegistryStateFile));
  ASSIGN_OR_RETURN(boost::json::object keys, emulated::StoredKeys(document));
  ASSIGN_OR_RETURN(emulated::HardwareKey hardware, emulated::ReadHardwareKey(key_path));

  bool exists = hardware.exists;
  emulated::Values values;
  for (const auto& key : keys) {
    exists = exists || emulated::IsKeyOrAncestor(key_path, key.key());
    if (!emulated::EqualsIgnoringCase(key.key(), key_path)) continue;
    if (!key.value().is_object()) {
      return emulated::CorruptState(
          emulated::kRegistryStateFile,
          "the key \"" + std::string(key.key()) + "\" is not a JSON object");
    }
    for (const auto& value : key.value().get_object()) {
      ASSIGN_OR_RETURN(RegistryString text, emulated::ValueFromJson(value.value()));
      values.emplace_back(value.key(), std::move(text));
    }
  }
  if (!exists) return WindowsError(context, kErrorFileNotFound);
  // Stored values come first, so they win over the volatile ones of the same name.
  for (auto& value : hardware.values) values.push_back(std::move(value));
  return std::unique_ptr<RegistryKey>(new emulated::EmulatedRegistryKey(std::move(values)));
}

}  // namespace corvqxia::platform
