#include "lib/device_uuid/custom_prefix.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "lib/device_uuid/log.h"
#include "lib/platform/environment.h"
#include "lib/platform/registry.h"
#include "lib/platform/windows_error.h"

namespace corvqxia::device_uuid {
namespace {

bool IsNotFound(const Error& error) { return error.SystemCode() == platform::kErrorFileNotFound; }

std::string UpperCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace

std::string GetCustomBiosUUIDPrefix() {
  Result<std::unique_ptr<platform::RegistryKey>> key = platform::OpenRegistryKey(
      platform::RegistryRoot::kLocalMachine, kCustomPrefixKey, platform::kKeyRead);
  if (!key.ok()) {
    if (IsNotFound(key.error())) {
      Log().Info("Registry RUDuruvadiDididOdirer does not exists");
    } else {
      Log().Error("reg.OpenKey failed, {}", key.error());
    }
    return {};
  }
  Result<platform::RegistryString> value = (*key)->GetStringValue(kCustomPrefixValue);
  if (!value.ok()) {
    if (IsNotFound(value.error())) {
      Log().Info("Key CustomUUIDPrefix does not exists");
    } else {
      Log().Error("reg.GetStringValue failed, {}", value.error());
    }
    return {};
  }
  if (UpperCase(value->value) == kMachineGuidPlaceholder) {
    Result<std::string> guid = GetMachineGuid();
    if (!guid.ok()) {
      Log().Error("getMachineGuid failed, {}", guid.error());
      return {};
    }
    return std::move(*guid);
  }
  Result<std::string> expanded = platform::ExpandEnvironment(value->value);
  if (!expanded.ok()) {
    Log().Error("reg.ExpandString failed, {}", expanded.error());
    return {};
  }
  return std::move(*expanded);
}

Result<std::string> GetMachineGuid() {
  Result<std::unique_ptr<platform::RegistryKey>> key =
      platform::OpenRegistryKey(platform::RegistryRoot::kLocalMachine, kCryptographyKey,
                                platform::kKeyRead | platform::kKeyWow64_64Key);
  if (!key.ok()) return key.error();
  Result<platform::RegistryString> value = (*key)->GetStringValue(kMachineGuidValue);
  if (!value.ok()) return value.error();
  return std::move(value->value);
}

}  // namespace corvqxia::device_uuid
