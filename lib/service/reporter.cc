#include "lib/service/reporter.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "lib/protocol/message.h"
#include "lib/runtime/config_manager.h"
#include "lib/runtime/device_status_store.h"
#include "lib/runtime/flag_watcher.h"
#include "lib/service/conf.h"
#include "lib/service/log.h"

namespace corvqxia::service {
namespace {

using namespace std::chrono_literals;

constexpr Duration kDefaultReportPeriod = 1h;

// A storage use that moved by more than this share of the last reported one is reported.
constexpr double kStorageUsageTolerance = 0.01;

// Device statuses whose devices get no periodic status reports.
constexpr std::string_view kStatusesWithoutPeriodicReports[] = {
    runtime::kStatusRestricted, runtime::kStatusRemoved, runtime::kStatusUninstalling,
    runtime::kStatusDeviceSignatureChanged, runtime::kStatusDeviceUuidDuplicated};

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

}  // namespace

Duration ReportPeriod() {
  return runtime::PeriodConfig(runtime::kReportStatusPeriodConfig, kDefaultReportPeriod);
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
    if (!runtime::Flags().Get(runtime::kDeviceStatusReadyFlag)) continue;
    const std::string status = runtime::GetDeviceStatus();
    if (std::ranges::find(kStatusesWithoutPeriodicReports, status) !=
        std::end(kStatusesWithoutPeriodicReports)) {
      continue;
    }
    static_cast<void>(reportSystemStatus());
  }
  Log().Info("Report system status stop");
}

}  // namespace corvqxia::service
