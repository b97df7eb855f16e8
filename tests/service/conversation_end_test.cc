// A conversation that ends while the activity uploader and an asker are queueing on it: the
// uploader keeps its events for the next conversation, and the asker is answered at once. A
// conversation whose write of the events fails: the uploader keeps them for the next one too.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "lib/activity/activity.h"
#include "lib/channel_manager/request_manager.h"
#include "lib/db/activity_db.h"
#include "lib/protocol/message.h"
#include "lib/protocol/tenant.h"
#include "lib/runtime/flag_watcher.h"
#include "lib/websocket/conversation.h"
#include "tests/support/fake_connection.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia {
namespace {

using namespace std::chrono_literals;

// Limits that the test must never reach: the outcome comes from the conversation's end.
constexpr Duration kRequestLimit = 10s;
constexpr Duration kUploadPause = 1h;

// The real conversation, noting each producer that starts queueing.
class ObservedConversation : public channel_manager::IConversationPort {
 public:
  ObservedConversation(websocket::conversation& conversation, std::latch& queueing)
      : conversation_(conversation), queueing_(queueing) {}

  Error BufferResponse(std::string_view channel, const channel_manager::Payload& payload) override {
    queueing_.count_down();
    return conversation_.BufferResponse(channel, payload);
  }
  Error BufferResponseAndAwaitWrite(std::string_view channel,
                                    const channel_manager::Payload& payload,
                                    const corvqxia::Context& cancel) override {
    queueing_.count_down();
    return conversation_.BufferResponseAndAwaitWrite(channel, payload, cancel);
  }
  corvqxia::Context Context() const override { return conversation_.Context(); }

 private:
  websocket::conversation& conversation_;
  std::latch& queueing_;
};

TEST(ConversationEndTest, NoEventLostAndNoAskerWaitsOutItsLimit) {
  testing::TempMachineRoot machine;
  testing::LogCapture logs(machine);
  ASSERT_TRUE(db::ActivityDb().Init().ok());
  runtime::Flags().Set({runtime::kConversationOnlineFlag});
  for (const char* user : {"u1", "u2", "u3"}) activity::AddUserSignedOut(user);

  // No sender runs and the slot is full, so every producer waits for room.
  Context root;
  websocket::conversation conversation(root, kNoLimit);
  ASSERT_TRUE(conversation.BufferResponse("log", protocol::RawJson{"[]"}).ok());
  std::latch queueing(2);
  ObservedConversation observed(conversation, queueing);

  Context stopUploader;
  std::thread uploader([&] { activity::RunUploader(stopUploader, observed, kUploadPause); });
  const auto manager = channel_manager::NewRequestManager(
      Context(), std::string(protocol::channel::kTenantPasswordPolicy), observed);
  Result<channel_manager::Answer> answer = channel_manager::ErrInternalError();
  std::thread asker(
      [&] { answer = manager->Request("", protocol::TenantPasswordPolicy{}, kRequestLimit); });
  queueing.wait();
  std::this_thread::sleep_for(50ms);  // let both reach the full slot

  // The supervisor's next connection replaces the conversation.
  conversation.Reset(root);
  asker.join();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), channel_manager::ErrAborted()) << answer.error().Message();

  stopUploader.Cancel();
  uploader.join();
  std::vector<db::ActivityCtx> cached;
  ASSERT_TRUE(db::ActivityDb().ListActivityCache(10, cached).ok());
  EXPECT_EQ(cached.size(), 3u);
  EXPECT_TRUE(logs.Logged("error", "upload activity failed: conversation ended")) << logs.Log();
}

// The uploader of each connection, as the supervisor runs it: the first connection breaks as the
// events are written, so they stay stored and the uploader of the next connection sends them.
TEST(ConversationEndTest, EventsWhoseWriteFailedGoUpOnTheNextConnection) {
  testing::TempMachineRoot machine;
  testing::LogCapture logs(machine);
  ASSERT_TRUE(db::ActivityDb().Init().ok());
  runtime::Flags().Set({runtime::kConversationOnlineFlag});
  activity::AddUserSignedOut("u1");
  const auto cached = [] {
    std::vector<db::ActivityCtx> events;
    EXPECT_TRUE(db::ActivityDb().ListActivityCache(100, events).ok());
    return events.size();
  };
  // The process's activity cache may hold events of an earlier test, which go up with them.
  const std::size_t stored = cached();

  Context root;
  websocket::conversation conversation(root);
  const Error broken = Error::New("websocket write: broken pipe");
  for (const bool breaks : {true, false}) {
    SCOPED_TRACE(breaks ? "broken connection" : "next connection");
    auto connection = std::make_shared<testing::FakeConnection>();
    if (breaks) connection->FailWrites(broken);
    conversation.Reset(root);
    conversation.SetConn(connection);
    const Context ended = conversation.Context();
    auto run = std::async(std::launch::async, [&] { conversation.Run(); });
    std::thread uploader([&] { activity::RunUploader(ended, conversation, kUploadPause); });
    if (breaks) {
      // The failed write ends the conversation, and with it the uploader.
      ASSERT_EQ(run.wait_for(kRequestLimit), std::future_status::ready);
      uploader.join();
      EXPECT_EQ(cached(), stored);
      EXPECT_TRUE(logs.Logged("error", "upload activity failed: websocket write: broken pipe"))
          << logs.Log();
    } else {
      ASSERT_TRUE(connection->WaitForWritten(1));
      // Deleted once the uploader learns that the write succeeded.
      const auto deadline = std::chrono::steady_clock::now() + kRequestLimit;
      while (cached() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
      }
      EXPECT_EQ(cached(), 0u);
      conversation.Stop();
      ASSERT_EQ(run.wait_for(kRequestLimit), std::future_status::ready);
      uploader.join();
      const std::vector<websocket::WsMessage> written = connection->Written();
      ASSERT_EQ(written.size(), 1u);
      EXPECT_NE(written[0].data.find("u1 has been forced to sign out"), std::string::npos)
          << written[0].data;
    }
  }
}

}  // namespace
}  // namespace corvqxia
