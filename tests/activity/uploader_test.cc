#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/activity/activity.h"
#include "lib/db/activity_db.h"
#include "lib/protocol/codec.h"
#include "lib/runtime/flag_watcher.h"
#include "tests/support/fake_conversation.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::activity {
namespace {

using namespace std::chrono_literals;

constexpr Duration kShortPause = 1ms;
// How long a test looks for an upload that must not happen.
constexpr Duration kQuietPeriod = 300ms;
// Upper bound for an expected upload to arrive; reached only when the test fails.
constexpr auto kArrivalLimit = 10s;

const db::Time kTime(std::chrono::sys_days(std::chrono::year(2025) / 1 / 2) + 3h + 4min + 5s + 6ms);

// A conversation that records every message queued on it, in order, failed attempts included.
class FakeConversation : public testing::WrittenWhenQueuedPort {
 public:
  Error BufferResponse(std::string_view channel, const channel_manager::Payload& payload) override {
    Result<std::string> data = payload.Encode();
    if (!data.ok()) return data.error();
    std::vector<protocol::ActivityMessage> batch;
    EXPECT_TRUE(protocol::DecodeJson(*data, batch).ok()) << *data;
    std::lock_guard lock(mutex_);
    EXPECT_EQ(channel, "log");
    batches_.push_back(std::move(batch));
    changed_.notify_all();
    if (failures_ > 0) {
      --failures_;
      return channel_manager::ErrWebsocketTimeout();
    }
    return {};
  }

  corvqxia::Context Context() const override { return context_; }

  // The next `count` attempts fail with "websocket timeout".
  void FailNext(int count) {
    std::lock_guard lock(mutex_);
    failures_ = count;
  }

  // The batches queued so far, once there are at least `count` (fewer after the arrival limit).
  std::vector<std::vector<protocol::ActivityMessage>> WaitForBatches(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kArrivalLimit, [&] { return batches_.size() >= count; });
    return batches_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<protocol::ActivityMessage>> batches_;
  int failures_ = 0;
  corvqxia::Context context_;
};

class UploaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db::ActivityDb().Init().ok());
    runtime::Flags().Set({runtime::kConversationOnlineFlag});
  }

  void TearDown() override { StopUploader(); }

  void StartUploader(Duration pause = kShortPause) {
    uploader_ = std::thread([this, pause] { RunUploader(stop_, conversation_, pause); });
  }

  // Ends the uploader and waits for it, so that the cache is left as the uploader left it.
  void StopUploader() {
    stop_.Cancel();
    if (uploader_.joinable()) uploader_.join();
  }

  static void Record(const std::string& event, std::vector<std::string> args) {
    AddToCache(0, 1, kTime, "alice", event, args);
  }

  static std::vector<db::ActivityCtx> Cached() {
    std::vector<db::ActivityCtx> events;
    EXPECT_TRUE(db::ActivityDb().ListActivityCache(1000, events).ok());
    return events;
  }

  // The users named by the sign-out sentences of `batch`.
  static std::vector<std::string> SignedOut(const std::vector<protocol::ActivityMessage>& batch) {
    std::vector<std::string> users;
    for (const protocol::ActivityMessage& message : batch) {
      users.push_back(message.Event.substr(0, message.Event.find(' ')));
    }
    return users;
  }

  static std::vector<std::string> Users(int from, int to) {
    std::vector<std::string> users;
    for (int i = from; i < to; ++i) users.push_back("u" + std::to_string(i));
    return users;
  }

  testing::TempMachineRoot root_;
  testing::LogCapture logs_{root_};
  FakeConversation conversation_;
  Context stop_;
  std::thread uploader_;
};

TEST_F(UploaderTest, BacklogLeavesInBatchesOfAHundredOldestFirst) {
  for (const std::string& user : Users(0, 250)) Record("user_signed_out", {user, "pc"});
  StartUploader();

  auto batches = conversation_.WaitForBatches(3);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(SignedOut(batches[0]), Users(0, 100));
  EXPECT_EQ(SignedOut(batches[1]), Users(100, 200));
  EXPECT_EQ(SignedOut(batches[2]), Users(200, 250));
  EXPECT_EQ(batches[0][0], (protocol::ActivityMessage{.Level = "warning",
                                                      .Timestamp = 1735787045006,
                                                      .Actor = "alice",
                                                      .Event = "u0 has been forced to sign out "
                                                               "on pc."}));

  // The cache, found empty, lowered the wake-up signal; the next event raises it again.
  Record("user_signed_out", {"late", "pc"});
  batches = conversation_.WaitForBatches(4);
  ASSERT_EQ(batches.size(), 4u);
  EXPECT_EQ(SignedOut(batches[3]), std::vector<std::string>{"late"});

  StopUploader();
  EXPECT_TRUE(Cached().empty());
  EXPECT_TRUE(logs_.Logged("info", "[activity upload thread] start"));
  EXPECT_TRUE(logs_.Logged("info", "[activity upload thread] stop"));
}

TEST_F(UploaderTest, PausesAfterEachBatchUntilStopped) {
  for (const std::string& user : Users(0, 150)) Record("user_signed_out", {user, "pc"});
  StartUploader(std::chrono::hours(1));

  ASSERT_EQ(conversation_.WaitForBatches(1).size(), 1u);
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(conversation_.WaitForBatches(0).size(), 1u);

  StopUploader();  // ends the hour's pause at once
  EXPECT_EQ(Cached().size(), 50u);
}

TEST_F(UploaderTest, UnconvertibleEventsAreDroppedAfterOneAttempt) {
  Record("user_signed_out", {"first", "pc"});
  Record("no_such_event", {"a"});
  Record("user_privilege_changed", {"bob", "admin", "general user"});
  Record("user_signed_out", {"last", "pc"});
  const std::vector<db::ActivityCtx> stored = Cached();
  ASSERT_EQ(stored.size(), 4u);
  StartUploader();

  const auto batches = conversation_.WaitForBatches(1);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(SignedOut(batches[0]), (std::vector<std::string>{"first", "last"}));

  StopUploader();
  EXPECT_TRUE(Cached().empty());
  EXPECT_EQ(conversation_.WaitForBatches(0).size(), 1u);
  // Each unconvertible event is logged once, as its whole record.
  const auto failure = [&](const db::ActivityCtx& event, const std::string& tail) {
    return "convert to activity message failed: db::ActivityCtx{ID:" + std::to_string(event.ID) +
           R"(, Level:1, LogTime:"2025-01-02 03:04:05.006+00:00", Actor:"alice", )" + tail;
  };
  EXPECT_EQ(
      logs_.Count("error", failure(stored[1], R"(Event:"no_such_event", DisplayArgs:["a"]})")), 1u);
  EXPECT_EQ(
      logs_.Count("error", failure(stored[2], R"(Event:"user_privilege_changed", )"
                                              R"(DisplayArgs:["bob", "admin", "general user"]})")),
      1u);
}

TEST_F(UploaderTest, BatchWithNothingConvertibleIsSentEmptyAndDeleted) {
  Record("no_such_event", {});
  StartUploader();

  const auto batches = conversation_.WaitForBatches(1);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_TRUE(batches[0].empty());
  StopUploader();
  EXPECT_TRUE(Cached().empty());
}

TEST_F(UploaderTest, FailedQueueingKeepsTheBatchForTheNextAttempt) {
  conversation_.FailNext(1);
  Record("user_signed_out", {"bob", "pc"});
  Record("user_signed_out", {"eve", "pc"});
  StartUploader();

  const auto batches = conversation_.WaitForBatches(2);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(SignedOut(batches[0]), (std::vector<std::string>{"bob", "eve"}));
  EXPECT_EQ(batches[1], batches[0]);
  EXPECT_TRUE(logs_.Logged("error", "upload activity failed: websocket timeout"));

  StopUploader();
  EXPECT_TRUE(Cached().empty());
}

TEST_F(UploaderTest, NothingLeavesWhileTheConversationIsOffline) {
  runtime::Flags().Unset({runtime::kConversationOnlineFlag});
  Record("user_signed_out", {"bob", "pc"});
  StartUploader();

  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_TRUE(conversation_.WaitForBatches(0).empty());

  runtime::Flags().Set({runtime::kConversationOnlineFlag});
  const auto batches = conversation_.WaitForBatches(1);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(SignedOut(batches[0]), std::vector<std::string>{"bob"});
}

TEST_F(UploaderTest, EventsLeftFromAnEarlierRunWaitForTheNextEvent) {
  // Stored by an earlier process: the wake-up signal of this one starts lowered.
  const std::vector<db::ActivityCtx> left = {{.LogTime = kTime,
                                              .Actor = "system",
                                              .Event = "user_signed_out",
                                              .DisplayArgs = {"old", "pc"}}};
  ASSERT_TRUE(db::ActivityDb().InsertActivityCache(left).ok());
  StartUploader();

  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_TRUE(conversation_.WaitForBatches(0).empty());

  Record("user_signed_out", {"new", "pc"});
  const auto batches = conversation_.WaitForBatches(1);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(SignedOut(batches[0]), (std::vector<std::string>{"old", "new"}));
}

TEST_F(UploaderTest, StopsWhileWaitingForTheConversation) {
  runtime::Flags().Unset({runtime::kConversationOnlineFlag});
  StartUploader();
  StopUploader();
  EXPECT_TRUE(logs_.Logged("info", "[activity upload thread] stop"));
}

}  // namespace
}  // namespace corvqxia::activity
