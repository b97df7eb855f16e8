// The system reports against an emulated machine, with a conversation that records what is
// queued.

#include "lib/service/reporter.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/platform/emulated/computer_name.h"
#include "lib/platform/emulated/firmware_state.h"
#include "lib/platform/emulated/machine_init.h"
#include "lib/platform/emulated/os_state.h"
#include "lib/platform/emulated/state_store.h"
#include "lib/platform/emulated/storage_state.h"
#include "lib/platform/file.h"
#include "lib/platform/windows_error.h"
#include "lib/platform/wmi.h"
#include "lib/runtime/config_manager.h"
#include "lib/runtime/device_status_store.h"
#include "lib/runtime/flag_watcher.h"
#include "tests/support/fake_conversation.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::service {
namespace {

using namespace std::chrono_literals;
namespace emulated = platform::emulated;
using Rows = std::vector<platform::WmiObject>;

// Only a safety net for waits on another thread; a passing test never reaches it.
constexpr auto kWaitLimit = 10s;

struct Sent {
  std::string channel;
  std::string data;
};

// A conversation that records every queued message and answers with a chosen error.
class FakeConversation : public testing::WrittenWhenQueuedPort {
 public:
  Error BufferResponse(std::string_view channel, const channel_manager::Payload& payload) override {
    Result<std::string> data = payload.Encode();
    if (!data.ok()) return data.error();
    std::lock_guard guard(mutex_);
    sent_.push_back({std::string(channel), *data});
    return result_;
  }

  corvqxia::Context Context() const override { return {}; }

  void Answer(Error result) {
    std::lock_guard guard(mutex_);
    result_ = std::move(result);
  }

  std::vector<Sent> AllSent() const {
    std::lock_guard guard(mutex_);
    return sent_;
  }

  // Polls until `done` holds for the messages queued so far.
  bool WaitUntil(const std::function<bool(const std::vector<Sent>&)>& done) const {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (!done(AllSent())) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
  Error result_;
};

template <typename T>
T Decode(const Sent& sent) {
  T record;
  EXPECT_TRUE(protocol::DecodeJson(sent.data, record).ok()) << sent.data;
  return record;
}

std::vector<protocol::SystemStatus> Statuses(const std::vector<Sent>& sent) {
  std::vector<protocol::SystemStatus> statuses;
  for (const Sent& message : sent) {
    if (message.channel == "systemStatus") {
      statuses.push_back(Decode<protocol::SystemStatus>(message));
    }
  }
  return statuses;
}

void SetSystemVolumeProtection(std::uint32_t status) {
  ASSERT_TRUE(emulated::UpdateStorageState([&](emulated::StorageState& state) {
                for (emulated::EmulatedVolume& volume : state.volumes) {
                  volume.protection_status = status;
                }
                return Error();
              }).ok());
}

void WriteStateFile(const std::string& name, const std::string& content) {
  std::filesystem::create_directories(emulated::StateFolder());
  std::ofstream(platform::JoinPath(emulated::StateFolder(), name)) << content;
}

void WriteFirmwareFile(const std::vector<std::uint8_t>& bytes) {
  const std::string path = emulated::FirmwareTablePath();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

system::WmiQueryFunction MachineWmi() {
  return [](const std::string& wmi_namespace, const std::string& query) {
    return platform::WmiQuery(wmi_namespace, query);
  };
}

// The machine's WMI, except that queries in `wmi_namespace` get `answer`.
system::WmiQueryFunction WmiWith(std::string wmi_namespace, std::function<Result<Rows>()> answer) {
  return [wmi_namespace, answer](const std::string& asked, const std::string& query) {
    return asked == wmi_namespace ? answer() : platform::WmiQuery(asked, query);
  };
}

class ReporterTest : public ::testing::Test {
 protected:
  ReporterTest() {
    EXPECT_TRUE(emulated::InitMachine().ok());
    EXPECT_TRUE(emulated::SetComputerNames({"DESK-01", "desk-01"}).ok());
  }

  // A reporter whose probes query WMI through `wmi`, waiting at most `wmi_limit`.
  Reporter MakeReporter(system::WmiQueryFunction wmi = MachineWmi(),
                        Duration wmi_limit = system::kWmiQueryLimit) {
    probes_ = std::make_shared<const system::Manager>(std::move(wmi), wmi_limit);
    return Reporter(conversation_, probes_);
  }

  testing::TempMachineRoot root_;
  testing::LogCapture log_{root_};
  FakeConversation conversation_;
  std::shared_ptr<const system::Manager> probes_;
};

// ---- what changes enough to be reported ----

struct ChangeCase {
  std::string name;
  protocol::SystemStatus next;  // compared with kLast
  bool report;
  std::string logged;  // the info line, when one is expected
};

const protocol::SystemStatus kLast{1'700'000'000, 500'000, 1000, false, "10.0.0.5"};

protocol::SystemStatus LastWith(const std::function<void(protocol::SystemStatus&)>& change) {
  protocol::SystemStatus status = kLast;
  change(status);
  return status;
}

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class NeedUpdateTest : public ::testing::TestWithParam<ChangeCase> {
 protected:
  testing::TempMachineRoot root_;
  testing::LogCapture log_{root_};
};

TEST_P(NeedUpdateTest, ReportsOnlyChangesThatMatter) {
  const ChangeCase& c = GetParam();
  EXPECT_EQ(needUpdateDeviceStatus(kLast, c.next), c.report);
  if (c.logged.empty()) {
    EXPECT_EQ(log_.Log().find("storageUsage chagned"), std::string::npos) << log_.Log();
  } else {
    EXPECT_TRUE(log_.Logged("info", c.logged)) << log_.Log();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NeedUpdateTest,
    ::testing::Values(
        ChangeCase{"NothingChanged", kLast, false, ""},
        ChangeCase{"UsageWithinOnePercent", LastWith([](auto& s) { s.StorageUsage = 1005; }), false,
                   ""},
        ChangeCase{"UsageGrewBeyondOnePercent", LastWith([](auto& s) { s.StorageUsage = 1020; }),
                   true, "storageUsage chagned from 1000 to 1020, rate: 1.018981018981019"},
        ChangeCase{"UsageShrankBeyondOnePercent", LastWith([](auto& s) { s.StorageUsage = 980; }),
                   true, "storageUsage chagned from 1000 to 980, rate: 0.9790209790209791"},
        ChangeCase{"BootOneSecondLater", LastWith([](auto& s) { s.Uptime += 1; }), true, ""},
        ChangeCase{"BootOneSecondEarlier", LastWith([](auto& s) { s.Uptime -= 1; }), true, ""},
        // The boot time is looked at first, so the usage change goes unmentioned.
        ChangeCase{"BootAndUsageChanged", LastWith([](auto& s) {
                     s.Uptime += 1;
                     s.StorageUsage = 1020;
                   }),
                   true, ""},
        ChangeCase{"TotalChanged", LastWith([](auto& s) { s.StorageTotal += 1; }), true, ""},
        ChangeCase{"EncryptionChanged", LastWith([](auto& s) { s.DiskEncrypted = true; }), true,
                   ""},
        ChangeCase{"AddressChanged", LastWith([](auto& s) { s.PrimaryIp = "10.0.0.6"; }), true,
                   ""}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

TEST_F(NeedUpdateTest, RateBeyondSixDigitsIsWrittenWithAnExponent) {
  protocol::SystemStatus last = kLast;
  last.StorageUsage = 0;
  protocol::SystemStatus next = kLast;
  next.StorageUsage = 5'000'000;
  EXPECT_TRUE(needUpdateDeviceStatus(last, next));
  EXPECT_TRUE(log_.Logged("info", "storageUsage chagned from 0 to 5000000, rate: 5e+06"))
      << log_.Log();
}

// ---- periods ----

TEST(ReportPeriodTest, SecondsFromTheSettingFromFiveOnUpToThirtyDays) {
  testing::TempMachineRoot root;
  EXPECT_EQ(ReportPeriod(), 1h);  // missing
  const struct {
    std::string setting;
    Duration period;
  } cases[] = {{"3", 1h},
               {"4", 1h},
               {"5", 5s},
               {"60", 1min},
               {"-60", 1h},
               {"soon", 1h},
               {"-9223372036854775808", 1h},
               {"2591999", 2591999s},
               {"2592000", runtime::kLongestPeriod},
               {"2592001", runtime::kLongestPeriod},
               {"9223372036", runtime::kLongestPeriod},
               {"9223372036854775807", runtime::kLongestPeriod}};
  for (const auto& c : cases) {
    ASSERT_TRUE(runtime::SetConfig("report_status_period", c.setting).ok());
    EXPECT_EQ(ReportPeriod(), c.period) << c.setting;
  }
}

// ---- system information ----

constexpr std::array<std::uint8_t, 16> kUuidBytes = {
    0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

TEST_F(ReporterTest, SystemInfoCarriesEveryProbe) {
  WriteFirmwareFile(emulated::SynthesiseFirmwareTable(kUuidBytes, "SN-0042"));
  Reporter reporter = MakeReporter();
  ASSERT_TRUE(reporter.reportSystemInfo().ok()) << log_.Log();

  const std::vector<Sent> sent = conversation_.AllSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].channel, "systemInfo");
  const Result<system::cpuInfo> cpu = probes_->CpuInfo();
  const Result<std::uint64_t> memory = probes_->Memory();
  ASSERT_TRUE(cpu.ok() && memory.ok());
  const protocol::SystemInfo expected{
      .Platform = "Windows",
      .Hostname = "desk-01",
      .AgentVersion = "1.0.0-00401",
      .AgentApiVersion = "0.30.0",
      .CpuBrand = cpu->Name,
      .CpuPhysicalCores = static_cast<std::int32_t>(cpu->PhysicalCores),
      .CpuLogicalCores = static_cast<std::int32_t>(cpu->LogicalCores),
      .Memory = static_cast<std::int64_t>(*memory),
      .UUID = "33221100-5544-7766-8899-AABBCCDDEEFF",
      .SerialNumber = "SN-0042",
      .OS = emulated::kDefaultOsCaption,
      .OSVersion = emulated::kDefaultOsVersion,
      .Arch = "amd64",
  };
  EXPECT_EQ(Decode<protocol::SystemInfo>(sent[0]), expected) << sent[0].data;
  EXPECT_GT(expected.Memory, 0);
  EXPECT_GT(expected.CpuLogicalCores, 0);
}

struct FailingProbeCase {
  std::string name;
  std::function<void()> break_machine;
  std::function<Result<Rows>()> os_wmi;  // null: the machine's
  std::string logged_prefix;
};

void PrintTo(const FailingProbeCase& c, std::ostream* out) { *out << c.name; }

class FailingInfoProbeTest : public ReporterTest,
                             public ::testing::WithParamInterface<FailingProbeCase> {};

TEST_P(FailingInfoProbeTest, QueuesNothingAndLogsTheFailure) {
  const FailingProbeCase& c = GetParam();
  if (c.break_machine) c.break_machine();
  Reporter reporter =
      c.os_wmi ? MakeReporter(WmiWith(system::kDefaultWmiNamespace, c.os_wmi)) : MakeReporter();

  const Error error = reporter.reportSystemInfo();
  ASSERT_FALSE(error.ok());
  EXPECT_TRUE(conversation_.AllSent().empty());
  EXPECT_TRUE(log_.Logged("error", c.logged_prefix + error.Message())) << log_.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailingInfoProbeTest,
    ::testing::Values(FailingProbeCase{"Hostname",
                                       [] { WriteStateFile(emulated::kComputerStateFile, "[1]"); },
                                       nullptr, "Failed to get Hostname "},
                      FailingProbeCase{"HwIdInfo",
                                       [] {
                                         WriteFirmwareFile({0, 3, 0, 0, 0});
                                       },
                                       nullptr, "Failed to get HwIdInfo "},
                      FailingProbeCase{"OsInfo", nullptr,
                                       []() -> Result<Rows> {
                                         return platform::WindowsError("query",
                                                                       platform::kWbemInvalidClass);
                                       },
                                       "Failed to get OsInfo "}),
    [](const ::testing::TestParamInfo<FailingProbeCase>& info) { return info.param.name; });

TEST_F(ReporterTest, FailedSystemInfoSendIsLoggedAndReturned) {
  conversation_.Answer(channel_manager::ErrWebsocketTimeout());
  Reporter reporter = MakeReporter();
  EXPECT_TRUE(reporter.reportSystemInfo().Is(channel_manager::ErrWebsocketTimeout()));
  EXPECT_TRUE(log_.Logged("error", "Failed to BufferResponse websocket timeout")) << log_.Log();
}

// ---- system status ----

TEST_F(ReporterTest, SystemStatusCarriesEveryProbe) {
  SetSystemVolumeProtection(1);
  Reporter reporter = MakeReporter();
  ASSERT_TRUE(reporter.reportSystemStatus().ok()) << log_.Log();

  const std::vector<Sent> sent = conversation_.AllSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].channel, "systemStatus");
  const protocol::SystemStatus status = Decode<protocol::SystemStatus>(sent[0]);
  const Result<std::uint64_t> uptime = probes_->Uptime();
  const Result<system::storageInfo> storage = probes_->StorageInfo();
  const Result<std::string> ip = probes_->PrimaryIP();
  ASSERT_TRUE(uptime.ok() && storage.ok() && ip.ok());
  // The boot time is reproduced to within a second.
  EXPECT_LE(std::abs(status.Uptime - static_cast<std::int64_t>(*uptime)), 1);
  EXPECT_EQ(status.StorageTotal, storage->Total);
  EXPECT_GT(status.StorageUsage, 0);
  EXPECT_LE(status.StorageUsage, status.StorageTotal);
  EXPECT_TRUE(status.DiskEncrypted);
  EXPECT_EQ(status.PrimaryIp, *ip);
}

TEST_F(ReporterTest, StatusIsReportedOnlyWhenItChanged) {
  Reporter reporter = MakeReporter();
  ASSERT_TRUE(reporter.reportSystemStatus().ok());
  ASSERT_TRUE(reporter.reportSystemStatus().ok());
  std::vector<protocol::SystemStatus> statuses = Statuses(conversation_.AllSent());
  ASSERT_GE(statuses.size(), 1u);
  // A second report can only come from a boot time read one second off.
  if (statuses.size() == 2) {
    EXPECT_NE(statuses[1].Uptime, statuses[0].Uptime);
  }
  const std::size_t before = statuses.size();

  SetSystemVolumeProtection(1);
  ASSERT_TRUE(reporter.reportSystemStatus().ok());
  statuses = Statuses(conversation_.AllSent());
  ASSERT_EQ(statuses.size(), before + 1);
  EXPECT_TRUE(statuses.back().DiskEncrypted);
}

TEST_F(ReporterTest, FailedStatusSendStillCountsAsReported) {
  conversation_.Answer(channel_manager::ErrWebsocketTimeout());
  Reporter reporter = MakeReporter();
  EXPECT_TRUE(reporter.reportSystemStatus().Is(channel_manager::ErrWebsocketTimeout()));
  EXPECT_TRUE(log_.Logged("error", "Failed to BufferResponse websocket timeout")) << log_.Log();

  conversation_.Answer(Error());
  ASSERT_TRUE(reporter.reportSystemStatus().ok());
  const std::vector<protocol::SystemStatus> statuses = Statuses(conversation_.AllSent());
  ASSERT_GE(statuses.size(), 1u);
  if (statuses.size() == 2) {
    EXPECT_NE(statuses[1].Uptime, statuses[0].Uptime);
  }
  EXPECT_LE(statuses.size(), 2u);
}

TEST_F(ReporterTest, FailingStorageProbeSkipsTheReport) {
  // A volume name too long for the walk's buffer makes the volume walk fail.
  ASSERT_TRUE(emulated::UpdateStorageState([](emulated::StorageState& state) {
                emulated::EmulatedVolume volume = state.volumes.front();
                volume.name = "\\\\?\\Volume{aaaaaaaa-1111-4111-8111-aaaaaaaaaaaa}\\x";
                state.volumes.insert(state.volumes.begin(), volume);
                return Error();
              }).ok());
  Reporter reporter = MakeReporter();
  const Error error = reporter.reportSystemStatus();
  ASSERT_FALSE(error.ok());
  EXPECT_TRUE(conversation_.AllSent().empty());
  EXPECT_TRUE(log_.Logged("error", "Failed to get StorageInfo " + error.Message())) << log_.Log();
}

struct EncryptionFailureCase {
  std::string name;
  bool times_out;  // else the query fails at once
  Duration wmi_limit;
};

void PrintTo(const EncryptionFailureCase& c, std::ostream* out) { *out << c.name; }

class EncryptionFailureTest : public ReporterTest,
                              public ::testing::WithParamInterface<EncryptionFailureCase> {};

TEST_P(EncryptionFailureTest, ReportGoesOutAsNotEncrypted) {
  const EncryptionFailureCase& c = GetParam();
  SetSystemVolumeProtection(1);
  const Signal release;
  const auto answer = [&c, release]() -> Result<Rows> {
    if (c.times_out) release.WaitFor(kNoLimit);
    return platform::WindowsError("query", platform::kWbemInvalidClass);
  };
  Reporter reporter =
      MakeReporter(WmiWith(system::kVolumeEncryptionNamespace, answer), c.wmi_limit);

  const Error error = reporter.reportSystemStatus();
  release.Fire();
  ASSERT_TRUE(error.ok()) << error.Message();
  const std::vector<protocol::SystemStatus> statuses = Statuses(conversation_.AllSent());
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_FALSE(statuses[0].DiskEncrypted);
  const std::string logged =
      c.times_out ? "get IsDiskEncrypted timeout"
                  : "failed to get IsDiskEncrypted " +
                        platform::WindowsError("query", platform::kWbemInvalidClass).Message();
  EXPECT_TRUE(log_.Logged("warning", logged)) << log_.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncryptionFailureTest,
    ::testing::Values(EncryptionFailureCase{"TimeLimit", true, 10ms},
                      EncryptionFailureCase{"QueryError", false, system::kWmiQueryLimit}),
    [](const ::testing::TestParamInfo<EncryptionFailureCase>& info) { return info.param.name; });

// ---- the per-connection reporter ----

struct PeriodicCase {
  std::string name;
  std::optional<std::string> device_status;  // none: the device-status-ready flag stays unset
  bool periodic;
};

void PrintTo(const PeriodicCase& c, std::ostream* out) { *out << c.name; }

class RunReporterTest : public ReporterTest, public ::testing::WithParamInterface<PeriodicCase> {};

TEST_P(RunReporterTest, ReportsAtStartThenPeriodicallyByDeviceStatus) {
  const PeriodicCase& c = GetParam();
  if (c.device_status) {
    ASSERT_TRUE(runtime::SetDeviceStatus(*c.device_status).ok());
    runtime::Flags().Set({runtime::kDeviceStatusReadyFlag});
  }
  Reporter reporter = MakeReporter();
  const Context connection;
  std::thread worker([&] { reporter.runReporter(connection, 1ms); });

  // Information and the first status at once, whatever the device status.
  ASSERT_TRUE(conversation_.WaitUntil([](const std::vector<Sent>& sent) {
    return sent.size() >= 2;
  })) << log_.Log();
  const std::vector<Sent> first = conversation_.AllSent();
  EXPECT_EQ(first[0].channel, "systemInfo");
  EXPECT_EQ(first[1].channel, "systemStatus");

  // A change that a periodic report would carry.
  SetSystemVolumeProtection(1);
  const auto reported_change = [](const std::vector<Sent>& sent) {
    for (const protocol::SystemStatus& status : Statuses(sent)) {
      if (status.DiskEncrypted) return true;
    }
    return false;
  };
  if (c.periodic) {
    EXPECT_TRUE(conversation_.WaitUntil(reported_change));
  } else {
    // Fifty periods pass without a status report.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(reported_change(conversation_.AllSent()));
  }

  connection.Cancel();
  worker.join();
  EXPECT_TRUE(log_.Logged("info", "Report system status start, period: 1ms")) << log_.Log();
  EXPECT_TRUE(log_.Logged("info", "Report system status stop")) << log_.Log();
}

INSTANTIATE_TEST_SUITE_P(Cases, RunReporterTest,
                         ::testing::Values(PeriodicCase{"Approved", "approved", true},
                                           PeriodicCase{"Staged", "staged", true},
                                           PeriodicCase{"Restricted", "restricted", false},
                                           PeriodicCase{"Uninstalling", "uninstalling", false},
                                           PeriodicCase{"NoStatusYet", std::nullopt, false}),
                         [](const ::testing::TestParamInfo<PeriodicCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace corvqxia::service
