// The data folder's one-value files over arbitrary bytes: a setting, the device status and a
// version file. A setting's value is the file's content byte for byte; a number read from it must
// read back the same when written as decimal text, and a period stays within its bounds or is the
// fallback. The device status is the file's content. A version that reads must write and read
// back the same.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/support/scratch.h"
#include "lib/runtime/config_manager.h"
#include "lib/runtime/device_status_store.h"
#include "lib/updater/updater.h"

namespace corvqxia::runtime {
namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr long long kFallback = -7;
constexpr Duration kFallbackPeriod = std::chrono::seconds(3);

void ReadSetting(std::string_view input) {
  ConfigManager configs;  // a new one, which has cached nothing
  Result<std::string> value = configs.GetConfig(kLoginTimeoutConfig);
  Check(value.ok() && *value == input);

  const long long number = ConfigManager().GetIntConfig(kLoginTimeoutConfig, kFallback);
  Check(SetConfig(kReportStatusPeriodConfig, std::to_string(number)).ok());
  Check(ConfigManager().GetIntConfig(kReportStatusPeriodConfig, 0) == number);

  // The process's settings, which this sets, give the period.
  Check(SetConfig(kTwoWaySyncPeriodConfig, std::string(input)).ok());
  const Duration period = PeriodConfig(kTwoWaySyncPeriodConfig, kFallbackPeriod);
  Check(period == kFallbackPeriod ||
        (period >= std::chrono::seconds(5) && period <= kLongestPeriod));
}

void ReadVersion(const std::string& path) {
  Result<int> version = updater::getVersionFromFile(path);
  if (!version.ok()) return;
  Check(updater::setVersionToFile(path, *version).ok());
  Result<int> again = updater::getVersionFromFile(path);
  Check(again.ok() && *again == *version);
}

}  // namespace
}  // namespace corvqxia::runtime

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvqxia::runtime;  // NOLINT(google-build-using-namespace)
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string& folder = corvqxia::fuzz::ScratchDataFolder();

  corvqxia::fuzz::WriteInput(folder + "/" + kLoginTimeoutConfig, input);
  ReadSetting(input);

  corvqxia::fuzz::WriteInput(folder + "/" + kDeviceStatusFile, input);
  DeviceStatus status;
  Check(status.ReloadDeviceStatus().ok() && status.GetDeviceStatus() == input);

  const std::string versionPath = folder + "/config_version";
  corvqxia::fuzz::WriteInput(versionPath, input);
  ReadVersion(versionPath);
  return 0;
}
