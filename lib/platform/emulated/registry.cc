#include "lib/platform/emulated/registry.h"

#include <boost/json/value.hpp>
#include <optional>
#include <utility>

#include "lib/platform/emulated/json_fields.h"
#include "lib/platform/emulated/registry_state.h"
#include "lib/platform/emulated/state_store.h"
#include "lib/platform/emulated/text.h"
#include "lib/platform/windows_error.h"

namespace corvqxia::platform::emulated {
namespace {

constexpr char kLocalMachine[] = "HKEY_LOCAL_MACHINE";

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
  const std::string_view path = TrimRegistryKeyPath(key_path);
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
  const std::string_view path = TrimRegistryKeyPath(key_path);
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

Result<std::optional<RegistryValues>> RegistryKeyValues(std::string_view key_path) {
  ASSIGN_OR_RETURN(boost::json::value document, ReadState(kRegistryStateFile));
  ASSIGN_OR_RETURN(boost::json::object keys, StoredKeys(document));
  bool exists = false;
  RegistryValues values;
  for (const auto& key : keys) {
    exists = exists || IsRegistryKeyOrAncestor(key_path, key.key());
    if (!EqualsIgnoringCase(key.key(), key_path)) continue;
    if (!key.value().is_object()) {
      return CorruptState(kRegistryStateFile,
                          "the key \"" + std::string(key.key()) + "\" is not a JSON object");
    }
    for (const auto& value : key.value().get_object()) {
      ASSIGN_OR_RETURN(RegistryString text, ValueFromJson(value.value()));
      values.emplace_back(value.key(), std::move(text));
    }
  }
  if (!exists) return std::optional<RegistryValues>();
  return std::optional<RegistryValues>(std::move(values));
}

}  // namespace corvqxia::platform::emulated
