#include "lib/service/reporter.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "lib/protocol/message.h"
#include "lib/service/conf.h"
#include "lib/service/log.h"
#include "lib/utils/config_manager.h"
#include "lib/utils/device_status.h"
#include "lib/utils/flag_watcher.h"

namespace corvqxia::service {
namespace {

using namespace std::chrono_literals;

constexpr Duration kDefaultReportPeriod = 1h;
constexpr Duration kShortestPeriod = 5s;

// A storage use that moved by more than this share of the last reported one is reported.
constexpr double kStorageUsageTolerance = 0.01;

// Device statuses whose devices get no periodic status reports.
constexpr std::string_view kStatusesWithoutPeriodicReports[] = {
    utils::kStatusRestricted, utils::kStatusRemoved, utils::kStatusUninstalling,
    utils::kStatusDeviceSignatureChanged, utils::kStatusDeviceUuidDuplicated};

// A number in its shortest exact form: plain for decimal exponents from -4 to 5, with an exponent
// ("1e+06") beyond.
std::string floatText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[64];
  const char* end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  const std::string_view scientific(buffer, end - buffer);
  const std::size_t e = scientific.find('e');
  int exponent = 0;
  std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1), end, exponent);
  if (exponent < -4 || exponent >= 6) {
    return fmt::format("{}e{}{:02}", scientific.substr(0, e), exponent < 0 ? '-' : '+',
                       std::abs(exponent));
  }
  end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
  return std::string(buffer, static_cast<std::size_t>(end - buffer));
}

// `count` units of `unit` nanoseconds, with the fraction's trailing zeros dropped.
std::string unitsText(std::uint64_t count, std::uint64_t unit) {
  std::string text = std::to_string(count / unit);
  if (const std::uint64_t fraction = count % unit; fraction != 0) {
    std::string digits = std::to_string(fraction + unit).substr(1);
    digits.erase(digits.find_last_not_of('0') + 1);
    text += "." + digits;
  }
  return text;
}

}  // namespace

Duration PeriodConfig(const std::string& key, Duration fallback) {
  constexpr long long kMaxSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(kLongestPeriod).count();
  const long long seconds = std::clamp(utils::GetIntConfig(key, 0), 0LL, kMaxSeconds);
  const Duration period = std::chrono::seconds(seconds);
  return period < kShortestPeriod ? fallback : period;
}

std::string DurationText(Duration duration) {
  if (duration == Duration::zero()) return "0s";
  const bool negative = duration < Duration::zero();
  // The magnitude, as unsigned so that the most negative duration has one too.
  const std::uint64_t nanoseconds =
      negative ? 0 - static_cast<std::uint64_t>(duration.count()) : duration.count();
  std::string text;
  if (nanoseconds < 1'000) {
    text = fmt::format("{}ns", nanoseconds);
  } else if (nanoseconds < 1'000'000) {
    text = unitsText(nanoseconds, 1'000) + "µs";
  } else if (nanoseconds < 1'000'000'000) {
    text = unitsText(nanoseconds, 1'000'000) + "ms";
  } else {
    constexpr std::uint64_t kSecond = 1'000'000'000;
    const std::uint64_t hours = nanoseconds / (3600 * kSecond);
    const std::uint64_t minutes = nanoseconds / (60 * kSecond) % 60;
    const std::string seconds = unitsText(nanoseconds % (60 * kSecond), kSecond) + "s";
    if (hours > 0) {
      text = fmt::format("{}h{}m{}", hours, minutes, seconds);
    } else if (minutes > 0) {
      text = fmt::format("{}m{}", minutes, seconds);
    } else {
      text = seconds;
    }
  }
  return negative ? "-" + text : text;
}

Duration ReportPeriod() {
  return PeriodConfig(utils::kReportStatusPeriodConfig, kDefaultReportPeriod);
}

bool needUpdateDeviceStatus(const protocol::SystemStatus& last,
                            const protocol::SystemStatus& next) {
  if (last.Uptime != next.Uptime) return true;
  if (last.StorageTotal != next.StorageTotal) return true;
  const double rate =
      static_cast<double>(next.StorageUsage) / (static_cast<double>(last.StorageUsage) + 1);
  if (rate > 1 + kStorageUsageTolerance || rate < 1 - kStorageUsageTolerance) {
    Log().Info("storageUsage chagned from {} to {}, rate: {}", last.StorageUsage, next.StorageUsage,
               floatText(rate));
    return true;
  }
  return last.DiskEncrypted != next.DiskEncrypted || last.PrimaryIp != next.PrimaryIp;
}

Reporter::Reporter(channel_manager::IConversationPort& conversation,
                   std::shared_ptr<const system::Manager> probes)
    : conversation_(conversation), probes_(std::move(probes)) {}

Error Reporter::reportSystemInfo() {
  protocol::SystemInfo info;
  info.Platform = probes_->Platform();

  Result<std::string> hostname = probes_->Hostname();
  if (!hostname.ok()) {
    Log().Error("Failed to get Hostname {}", hostname.error());
    return hostname.error();
  }
  info.Hostname = std::move(*hostname);
  info.AgentVersion = kAgentVersion;
  info.AgentApiVersion = kAgentApiVersion;

  Result<system::cpuInfo> cpu = probes_->CpuInfo();
  if (!cpu.ok()) {
    Log().Error("Failed to get CpuInfo {}", cpu.error());
    return cpu.error();
  }
  info.CpuBrand = std::move(cpu->Name);
  info.CpuPhysicalCores = static_cast<std::int32_t>(cpu->PhysicalCores);
  info.CpuLogicalCores = static_cast<std::int32_t>(cpu->LogicalCores);

  Result<std::uint64_t> memory = probes_->Memory();
  if (!memory.ok()) {
    Log().Error("Failed to get Memory info {}", memory.error());
    return memory.error();
  }
  info.Memory = static_cast<std::int64_t>(*memory);

  Result<system::HardwareIdInfo> hardware = probes_->HwIdInfo();
  if (!hardware.ok()) {
    Log().Error("Failed to get HwIdInfo {}", hardware.error());
    return hardware.error();
  }
  info.UUID = std::move(hardware->Uuid);
  info.SerialNumber = std::move(hardware->SN);

  Result<system::osInfo> os = probes_->OsInfo();
  if (!os.ok()) {
    Log().Error("Failed to get OsInfo {}", os.error());
    return os.error();
  }
  info.OS = std::move(os->Name);
  info.OSVersion = std::move(os->Version);
  info.Arch = "amd64";

  if (Error error = conversation_.BufferResponse(protocol::channel::kSystemInfo, info)) {
    Log().Error("Failed to BufferResponse {}", error);
    return error;
  }
  return {};
}

Error Reporter::reportSystemStatus() {
  protocol::SystemStatus status;

  Result<std::uint64_t> uptime = probes_->Uptime();
  if (!uptime.ok()) {
    Log().Error("Failed to get Uptime {}", uptime.error());
    return uptime.error();
  }
  status.Uptime = static_cast<std::int64_t>(*uptime);

  Result<system::storageInfo> storage = probes_->StorageInfo();
  if (!storage.ok()) {
    Log().Error("Failed to get StorageInfo {}", storage.error());
    return storage.error();
  }
  status.StorageTotal = storage->Total;
  status.StorageUsage = storage->Usage;

  // Whether the disk is encrypted is not worth dropping the report: it counts as not encrypted.
  if (Result<bool> encrypted = probes_->IsDiskEncrypted(); encrypted.ok()) {
    status.DiskEncrypted = *encrypted;
  } else if (encrypted.error().Is(system::WmiQueryTimeout())) {
    Log().Warning("get IsDiskEncrypted timeout");
  } else {
    Log().Warning("failed to get IsDiskEncrypted {}", encrypted.error());
  }

  Result<std::string> ip = probes_->PrimaryIP();
  if (!ip.ok()) {
    Log().Error("Failed to get PrimaryIp {}", ip.error());
    return ip.error();
  }
  status.PrimaryIp = std::move(*ip);

  if (!needUpdateDeviceStatus(last_, status)) return {};
  // Counted as reported before queueing: a failed send is not repeated until something changes.
  last_ = status;
  if (Error error = conversation_.BufferResponse(protocol::channel::kSystemStatus, status)) {
    Log().Error("Failed to BufferResponse {}", error);
    return error;
  }
  return {};
}

void Reporter::runReporter(const Context& connection, Duration period) {
  Log().Info("Report system status start, period: {}", DurationText(period));
  // Failures are logged where they happen; the next period tries again.
  static_cast<void>(reportSystemInfo());
  static_cast<void>(reportSystemStatus());
  while (!connection.WaitFor(period)) {
    if (!utils::Flags().Get(utils::kDeviceStatusReadyFlag)) continue;
    const std::string status = utils::GetDeviceStatus();
    if (std::ranges::find(kStatusesWithoutPeriodicReports, status) !=
        std::end(kStatusesWithoutPeriodicReports)) {
      continue;
    }
    static_cast<void>(reportSystemStatus());
  }
  Log().Info("Report system status stop");
}

}  // namespace corvqxia::service
