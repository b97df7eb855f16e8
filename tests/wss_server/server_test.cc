#include "tools/wss_server/server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/post.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "lib/websocket/connection.h"
#include "tests/fixtures/test_keys.h"
#include "tests/fixtures/test_pki.h"

namespace corvqxia::tools::wss {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Generous bound for waits that normally end in milliseconds; reaching it is a failure.
constexpr auto kPatience = 10s;

// Records each hook as a line and answers the opening request with `status`; a message is
// answered with itself and then "done", both queued at once. The message `last_read`, when given,
// is the last one the session reads.
class RecordingHooks : public SessionHooks {
 public:
  explicit RecordingHooks(int status, std::string last_read = "")
      : status_(status), last_read_(std::move(last_read)) {}

  void OnConnected(Session&) override { record("connected"); }
  UpgradeAnswer OnUpgrade(Session&, const UpgradeRequest& request) override {
    record("upgrade " + request.target + " upgrade=" + (request.is_upgrade ? "yes" : "no"));
    return {status_};
  }
  void OnOpened(Session&) override { record("opened"); }
  void OnMessage(Session& session, const websocket::WsMessage& message) override {
    record("message " + message.data);
    if (!last_read_.empty() && message.data == last_read_) session.StopReading();
    session.Send(message);
    session.Send({websocket::MessageType::kText, "done"});
  }
  void OnEnded(Session&, const std::string& reason) override {
    record(reason.empty() ? "ended" : "ended: failed");
  }

  // Waits for the session's end and gives every line.
  std::vector<std::string> EventsAfterEnd() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, kPatience,
                      [&] { return !events_.empty() && events_.back().starts_with("ended"); });
    return events_;
  }

 private:
  // Notifies under the lock: the waiter may return and destroy these hooks as soon as it can
  // take the lock again.
  void record(std::string event) {
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  const int status_;
  const std::string last_read_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// A server on loopback whose I/O runs on a thread of the test.
class ServerTest : public ::testing::Test {
 protected:
  // Starts a server whose hooks answer opening requests with `status` and read no message after
  // `last_read`; the hooks live as long as the fixture, so past the server's last call.
  void Serve(int status, std::string last_read = "") {
    RecordingHooks& hooks = hooks_.emplace(status, std::move(last_read));
    setenv("SSL_CERT_FILE", pki_.ca_file().c_str(), 1);
    Result<std::unique_ptr<Server>> listening =
        Server::Listen(io_, {asio::ip::address_v4::loopback(), 0}, pki_.server_certificate_pem(),
                       pki_.server_key_pem(), hooks);
    ASSERT_TRUE(listening.ok()) << listening.error().Message();
    server_ = std::move(*listening);
    server_->Start();
    thread_ = std::thread([this] { io_.run(); });
  }

  ~ServerTest() override {
    if (!server_) return;
    asio::post(io_, [this] { server_->Stop(); });
    thread_.join();
  }

  Result<std::shared_ptr<websocket::ConnectionInterface>> Connect() {
    return websocket::GetConnection("device-1", "t1",
                                    "localhost:" + std::to_string(server_->local_endpoint().port()),
                                    fixtures::SharedTestRsaKey().private_key);
  }

  fixtures::TestPki pki_;
  std::optional<RecordingHooks> hooks_;
  asio::io_context io_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

TEST_F(ServerTest, HooksFollowAnAcceptedSessionAndItsQueuedWritesGoOutInOrder) {
  Serve(kAcceptUpgrade);
  const auto connection = Connect();
  ASSERT_TRUE(connection.ok()) << connection.error().Message();
  ASSERT_TRUE((*connection)->WriteMessage(websocket::MessageType::kText, "hello").ok());
  for (const char* expected : {"hello", "done"}) {
    const Result<websocket::WsMessage> read = (*connection)->ReadMessage();
    ASSERT_TRUE(read.ok()) << read.error().Message();
    EXPECT_EQ(read->data, expected);
  }
  (*connection)->Close();
  EXPECT_EQ(hooks_->EventsAfterEnd(),
            (std::vector<std::string>{"connected", "upgrade /ws/v1/websocket upgrade=yes", "opened",
                                      "message hello", "ended: failed"}));
}

TEST_F(ServerTest, RefusedSessionEndsAfterItsAnswerWithoutOpening) {
  Serve(403);
  const auto connection = Connect();
  ASSERT_FALSE(connection.ok());
  EXPECT_TRUE(connection.error().Is(websocket::ErrServerRejected()));
  EXPECT_EQ(
      hooks_->EventsAfterEnd(),
      (std::vector<std::string>{"connected", "upgrade /ws/v1/websocket upgrade=yes", "ended"}));
}

// A session that stopped reading still sends, leaves what the client sends next unread, and ends
// when closed: no read is left for the closing to fail, so it ends without a failure.
TEST_F(ServerTest, SessionThatStoppedReadingLeavesMessagesUnreadAndEndsWhenClosed) {
  Serve(kAcceptUpgrade, "last");
  const auto connection = Connect();
  ASSERT_TRUE(connection.ok()) << connection.error().Message();
  ASSERT_TRUE((*connection)->WriteMessage(websocket::MessageType::kText, "last").ok());
  for (const char* expected : {"last", "done"}) {
    const Result<websocket::WsMessage> read = (*connection)->ReadMessage();
    ASSERT_TRUE(read.ok()) << read.error().Message();
    EXPECT_EQ(read->data, expected);
  }
  ASSERT_TRUE((*connection)->WriteMessage(websocket::MessageType::kText, "unread").ok());
  asio::post(io_, [this] {
    for (Session* session : server_->Sessions()) session->Close();
  });
  EXPECT_EQ(hooks_->EventsAfterEnd(),
            (std::vector<std::string>{"connected", "upgrade /ws/v1/websocket upgrade=yes", "opened",
                                      "message last", "ended"}));
  EXPECT_FALSE((*connection)->ReadMessage().ok());
}

}  // namespace
}  // namespace corvqxia::tools::wss
