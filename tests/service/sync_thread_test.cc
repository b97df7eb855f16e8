// The periodic sync worker on a fake clock with a millisecond tick.

#include "lib/service/sync_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/protocol/device.h"
#include "lib/runtime/config_manager.h"
#include "lib/runtime/device_status_store.h"
#include "lib/runtime/flag_watcher.h"
#include "lib/service/reporter.h"
#include "tests/support/fake_conversation.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::service {
namespace {

using namespace std::chrono_literals;

// Only a safety net for waits on another thread; a passing test never reaches it.
constexpr auto kWaitLimit = 10s;

// Polls until `done` holds.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A clock moved by hand that counts how often it is read, so that a test knows when the worker
// has looked at it again.
class FakeClock : public Clock {
 public:
  TimePoint Now() const override {
    ++reads_;
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(Duration(now_.load())));
  }

  void Advance(Duration by) { now_ += by.count(); }
  int Reads() const { return reads_.load(); }

 private:
  // Nanoseconds since 1970, starting in 2020.
  std::atomic<Duration::rep> now_{Duration(std::chrono::hours(24 * 365 * 50)).count()};
  mutable std::atomic<int> reads_{0};
};

// A conversation that records the log reports queued on it.
class FakeConversation : public testing::WrittenWhenQueuedPort {
 public:
  Error BufferResponse(std::string_view channel, const channel_manager::Payload& payload) override {
    Result<std::string> data = payload.Encode();
    if (!data.ok()) return data.error();
    protocol::DeviceLogMessage message;
    EXPECT_EQ(channel, "deviceLog");
    EXPECT_TRUE(protocol::DecodeJson(*data, message).ok()) << *data;
    std::lock_guard guard(mutex_);
    sent_.push_back(std::move(message));
    return {};
  }

  corvqxia::Context Context() const override { return {}; }

  std::vector<protocol::DeviceLogMessage> Sent() const {
    std::lock_guard guard(mutex_);
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<protocol::DeviceLogMessage> sent_;
};

class CountingSync : public handler::ISyncService {
 public:
  Error SyncUser(bool local) override {
    EXPECT_TRUE(local);
    ++calls_;
    return failure_;
  }
  int Calls() const { return calls_.load(); }

 private:
  std::atomic<int> calls_{0};
  const Error failure_ = Error::New("sync failed");
};

class SyncThreadTest : public ::testing::Test {
 protected:
  ~SyncThreadTest() override { Stop(); }

  void Start(std::shared_ptr<handler::ISyncService> sync) {
    worker_ = std::thread(
        [this, sync] { startSyncThread(abort_, conversation_, sync, clock_, 1ms, report_); });
  }
  void Stop() {
    abort_.Cancel();
    if (worker_.joinable()) worker_.join();
  }

  // Waits until the worker has finished a tick that began after this call: a tick reads the
  // clock at least once and at most three times.
  void WaitForTicks() {
    const int reads = clock_.Reads();
    ASSERT_TRUE(WaitUntil([&] { return clock_.Reads() >= reads + 8; }));
  }

  void SetStatus(const std::string& status) { ASSERT_TRUE(runtime::SetDeviceStatus(status).ok()); }

  testing::TempMachineRoot root_;
  testing::LogCapture log_{root_};
  FakeClock clock_;
  logger::LogReport report_{clock_};
  FakeConversation conversation_;
  std::shared_ptr<CountingSync> sync_ = std::make_shared<CountingSync>();
  Context abort_;
  std::thread worker_;
};

TEST_F(SyncThreadTest, SyncsEveryPeriodWhileApprovedAndAtTheFirstTickOfApproval) {
  root_.WriteDataFile("2way_sync_period", "60");
  SetStatus("staged");
  Start(sync_);

  clock_.Advance(59s);
  WaitForTicks();
  EXPECT_EQ(sync_->Calls(), 0);

  clock_.Advance(1s);
  WaitForTicks();
  EXPECT_EQ(sync_->Calls(), 0) << "not approved";

  // The period has long passed when the device becomes approved.
  clock_.Advance(10min);
  SetStatus("approved");
  ASSERT_TRUE(WaitUntil([&] { return sync_->Calls() == 1; }));
  WaitForTicks();

  // A failed sync waits a full period too.
  clock_.Advance(59s);
  WaitForTicks();
  EXPECT_EQ(sync_->Calls(), 1);
  clock_.Advance(1s);
  ASSERT_TRUE(WaitUntil([&] { return sync_->Calls() == 2; }));
  WaitForTicks();
  EXPECT_EQ(sync_->Calls(), 2);

  Stop();
  EXPECT_TRUE(log_.Logged("info", "[syncThread] start")) << log_.Log();
  EXPECT_TRUE(log_.Logged("info", "Sync period: 1m0s")) << log_.Log();
  EXPECT_TRUE(log_.Logged("info", "[syncThread] stopped")) << log_.Log();
}

// The wall clock set back (a correction of a clock that ran ahead) restarts the period rather than
// holding the sync back by the size of the jump; set forwards, it syncs once and the period starts
// over from the new time.
TEST_F(SyncThreadTest, ClockJumpsBackwardsAndForwardsKeepTheSyncGoing) {
  root_.WriteDataFile("2way_sync_period", "60");
  SetStatus("approved");
  Start(sync_);
  WaitForTicks();
  clock_.Advance(60s);
  ASSERT_TRUE(WaitUntil([&] { return sync_->Calls() == 1; }));
  WaitForTicks();

  clock_.Advance(-24h);
  WaitForTicks();
  EXPECT_EQ(sync_->Calls(), 1);
  clock_.Advance(60s);
  EXPECT_TRUE(WaitUntil([&] { return sync_->Calls() == 2; })) << "held back by the jump";
  WaitForTicks();

  clock_.Advance(24h);
  ASSERT_TRUE(WaitUntil([&] { return sync_->Calls() == 3; }));
  WaitForTicks();
  clock_.Advance(59s);
  WaitForTicks();
  EXPECT_EQ(sync_->Calls(), 3);
}

struct PeriodCase {
  std::string name;
  std::optional<std::string> setting;
  Duration period;
  std::string logged;
};

void PrintTo(const PeriodCase& c, std::ostream* out) { *out << c.name; }

class SyncPeriodTest : public SyncThreadTest, public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(SyncPeriodTest, FirstSyncOnePeriodAfterStart) {
  const PeriodCase& c = GetParam();
  if (c.setting) root_.WriteDataFile("2way_sync_period", *c.setting);
  EXPECT_EQ(TwoWaySyncPeriod(), c.period);
  SetStatus("approved");
  Start(sync_);

  WaitForTicks();
  EXPECT_EQ(sync_->Calls(), 0) << "no sync at start";
  clock_.Advance(c.period - 1s);
  WaitForTicks();
  EXPECT_EQ(sync_->Calls(), 0);
  clock_.Advance(1s);
  ASSERT_TRUE(WaitUntil([&] { return sync_->Calls() == 1; }));

  Stop();
  EXPECT_TRUE(log_.Logged("info", c.logged)) << log_.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncPeriodTest,
    ::testing::Values(PeriodCase{"Missing", std::nullopt, 12h, "Sync period: 12h0m0s"},
                      PeriodCase{"BelowFiveSeconds", "3", 12h, "Sync period: 12h0m0s"},
                      PeriodCase{"FiveSeconds", "5", 5s, "Sync period: 5s"},
                      PeriodCase{"OneMinute", "60", 1min, "Sync period: 1m0s"},
                      PeriodCase{"BeyondThirtyDays", "9223372036", runtime::kLongestPeriod,
                                 "Sync period: 720h0m0s"}),
    [](const ::testing::TestParamInfo<PeriodCase>& info) { return info.param.name; });

TEST_F(SyncThreadTest, LogReportOncePerDueReportWhileOnline) {
  root_.WriteDataFile("log/install.log", "first\nsecond\n");
  root_.WriteDataFile("log/login.log", "  signed in  ");
  report_.NotifyErrorFired();
  clock_.Advance(10s);
  ASSERT_TRUE(report_.NeedReport());
  Start(sync_);

  // Due, but not while the conversation is offline.
  WaitForTicks();
  EXPECT_TRUE(conversation_.Sent().empty());

  runtime::Flags().Set({runtime::kConversationOnlineFlag});
  ASSERT_TRUE(WaitUntil([&] { return !report_.NeedReport(); }));
  WaitForTicks();
  std::map<std::string, std::vector<std::string>> sent;
  for (const protocol::DeviceLogMessage& message : conversation_.Sent()) {
    EXPECT_TRUE(
        sent.emplace(message.File, message.Logs.value_or(std::vector<std::string>{})).second)
        << "one message per file: " << message.File;
  }
  // service.log holds this test's own lines.
  EXPECT_EQ(sent.size(), 3u);
  EXPECT_TRUE(sent.contains("service.log"));
  EXPECT_EQ(sent["install.log"], (std::vector<std::string>{"first", "second", ""}));
  EXPECT_EQ(sent["login.log"], (std::vector<std::string>{"signed in"}));
  EXPECT_EQ(log_.Count("info", "!!!!!!!! really send log report once"), 1u) << log_.Log();

  // A new error within a day of the report waits for the day to end.
  report_.NotifyErrorFired();
  clock_.Advance(1h);
  WaitForTicks();
  EXPECT_EQ(conversation_.Sent().size(), 3u);
  clock_.Advance(23h);
  ASSERT_TRUE(WaitUntil([&] { return conversation_.Sent().size() == 6; }));
  EXPECT_EQ(log_.Count("info", "!!!!!!!! really send log report once"), 2u) << log_.Log();
}

}  // namespace
}  // namespace corvqxia::service
