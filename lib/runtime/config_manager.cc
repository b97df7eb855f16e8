#include "lib/runtime/config_manager.h"

#include <algorithm>
#include <charconv>

#include "lib/platform/file.h"
#include "lib/runtime/files.h"

namespace corvqxia::runtime {
namespace {

constexpr int kConfigPermissions = 0600;

constexpr Duration kShortestPeriod = std::chrono::seconds(5);

}  // namespace

Result<std::string> ConfigManager::GetConfig(const std::string& key) {
  MutexLock lock(lock_);
  if (const auto it = configs_.find(key); it != configs_.end()) return it->second;
  return reloadConfig(key);
}

long long ConfigManager::GetIntConfig(const std::string& key, long long fallback) {
  Result<std::string> text = GetConfig(key);
  if (!text.ok()) return fallback;
  const char* begin = text->data();
  const char* end = begin + text->size();
  // from_chars takes a minus sign but not a plus sign.
  if (begin != end && *begin == '+' && end - begin > 1 && begin[1] != '-') ++begin;
  long long value = 0;
  const auto [stop, status] = std::from_chars(begin, end, value);
  if (status != std::errc() || stop != end) return fallback;
  return value;
}

Error ConfigManager::SetConfig(const std::string& key, const std::string& value) {
  MutexLock lock(lock_);
  Result<std::string> path = GetDataFolder(key);
  if (!path.ok()) return path.error();
  RETURN_IF_ERROR(WriteFile(*path, value, kConfigPermissions));
  configs_[key] = value;
  return {};
}

Result<std::string> ConfigManager::reloadConfig(const std::string& key) {
  Result<std::string> path = GetDataFolder(key);
  if (!path.ok()) return path.error();
  Result<std::string> value = platform::ReadFile(*path);
  if (!value.ok()) return value.error();
  configs_[key] = *value;
  return value;
}

ConfigManager& Configs() {
  static ConfigManager configs;
  return configs;
}

Duration PeriodConfig(const std::string& key, Duration fallback) {
  constexpr long long kMaxSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(kLongestPeriod).count();
  const long long seconds = std::clamp(GetIntConfig(key, 0), 0LL, kMaxSeconds);
  const Duration period = std::chrono::seconds(seconds);
  return period < kShortestPeriod ? fallback : period;
}

}  // namespace corvqxia::runtime
