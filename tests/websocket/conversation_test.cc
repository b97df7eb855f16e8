#include "lib/websocket/conversation.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/channel_manager/conversation_port.h"
#include "lib/protocol/message.h"
#include "lib/protocol/tenant.h"
#include "lib/runtime/abort_signal.h"
#include "lib/websocket/connection.h"
#include "lib/websocket/message_log.h"
#include "tests/fixtures/test_keys.h"
#include "tests/fixtures/test_pki.h"
#include "tests/fixtures/websocket_server.h"
#include "tests/support/fake_connection.h"
#include "tests/support/log_capture.h"

namespace corvqxia::websocket {
namespace {

using namespace std::chrono_literals;

// Generous bound for waits that normally end in microseconds; reaching it is a failure.
constexpr Duration kPatience = 10s;

using testing::FakeConnection;

// Records the data it is handed, after running an optional action with it.
class RecordingHandler : public MessageHandlerInterface {
 public:
  explicit RecordingHandler(std::function<void(std::string_view)> action = {})
      : action_(std::move(action)) {}

  void Handle(std::string_view data) override {
    if (action_) action_(data);
    std::lock_guard lock(mutex_);
    received_.emplace_back(data);
    changed_.notify_all();
  }

  bool WaitForReceived(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return received_.size() >= count; });
  }

  std::vector<std::string> Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  std::function<void(std::string_view)> action_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> received_;
};

class ConversationTest : public ::testing::Test {
 protected:
  // Runs the conversation on a thread of its own; Finished tells whether Run has returned.
  void StartRun() {
    run_ = std::async(std::launch::async, [this] { conversation_.Run(); });
  }
  bool Finished() { return run_.wait_for(kPatience) == std::future_status::ready; }

  std::size_t ThreadDoneLines() const {
    return logs_.Count("info", "readConn thread done") +
           logs_.Count("info", "handle message thread done") +
           logs_.Count("info", "send response thread done");
  }

  std::size_t Warnings() const {
    const std::string log = logs_.Log();
    std::size_t count = 0;
    for (std::size_t at = log.find("level=warning"); at != std::string::npos;
         at = log.find("level=warning", at + 1)) {
      ++count;
    }
    return count;
  }

  testing::TempMachineRoot machine_;
  testing::LogCapture logs_{machine_};
  Context root_;
  std::shared_ptr<FakeConnection> connection_ = std::make_shared<FakeConnection>();
  conversation conversation_{root_, 50ms};
  std::future<void> run_;
};

TEST_F(ConversationTest, DispatchesByChannelAndGoesOnPastUnknownChannels) {
  auto handler = std::make_shared<RecordingHandler>();
  MessageRoute route = NewMessageRoute();
  route.AddRoute("notifyDevice", handler);
  conversation_.SetRouteMap(route);
  conversation_.SetConn(connection_);
  StartRun();

  connection_->PushText(R"({"channel":"nobody","data":1})");
  connection_->PushText(R"({"Channel":"notifyDevice","data":{"action":"remove"}})");
  ASSERT_TRUE(handler->WaitForReceived(1));
  EXPECT_EQ(handler->Received(), std::vector<std::string>{R"({"action":"remove"})"});

  conversation_.Stop();
  ASSERT_TRUE(Finished());
  EXPECT_TRUE(connection_->closed());
  EXPECT_TRUE(logs_.Logged("info", "<<< [nobody] 1"));
  EXPECT_TRUE(logs_.Logged("warning", "Unknown message 'nobody'"));
  EXPECT_TRUE(logs_.Logged("info", R"(<<< [notifyDevice] {"action":"remove"})"));
  EXPECT_TRUE(logs_.Logged("info", "Handle message 'notifyDevice' start"));
  EXPECT_TRUE(logs_.Logged("info", "Handle message 'notifyDevice' done"));
  EXPECT_EQ(ThreadDoneLines(), 3u);
}

TEST_F(ConversationTest, ReplacedRoutesTakeTheNextMessage) {
  auto first = std::make_shared<RecordingHandler>();
  auto second = std::make_shared<RecordingHandler>();
  // The first handler replaces the routes while it runs, as a device-status handler does.
  auto switcher = std::make_shared<RecordingHandler>([&](std::string_view) {
    MessageRoute route = NewMessageRoute();
    route.AddRoute("error", second);
    conversation_.SetRouteMap(route);
  });
  MessageRoute route = NewMessageRoute();
  route.AddRoute("error", first);
  route.AddRoute("deviceStatus", switcher);
  conversation_.SetRouteMap(route);
  conversation_.SetConn(connection_);
  StartRun();

  connection_->PushText(R"({"channel":"error","data":"a"})");
  connection_->PushText(R"({"channel":"deviceStatus","data":"b"})");
  connection_->PushText(R"({"channel":"error","data":"c"})");
  ASSERT_TRUE(second->WaitForReceived(1));
  conversation_.Stop();
  ASSERT_TRUE(Finished());
  EXPECT_EQ(first->Received(), std::vector<std::string>{R"("a")"});
  EXPECT_EQ(second->Received(), std::vector<std::string>{R"("c")"});
}

TEST_F(ConversationTest, FailureOfAnyWorkerEndsTheConversation) {
  const Error read_error = Error::New("websocket: close 1000 bye");
  struct Case {
    std::string name;
    std::function<void(FakeConnection&)> provoke;
    std::string warning_prefix;
  };
  const std::vector<Case> cases = {
      {"not JSON", [](FakeConnection& c) { c.PushText("not json"); },
       "fail to load message json: "},
      {"binary",
       [](FakeConnection& c) {
         c.Push({MessageType::kBinary, "{}"});
       },
       ErrNotTextMessage().Message()},
      {"read error", [&](FakeConnection& c) { c.PushError(read_error); },
       "websocket: close 1000 bye"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t done_before = ThreadDoneLines();
    const std::size_t warnings_before = Warnings();
    auto connection = std::make_shared<FakeConnection>();
    conversation_.Reset(root_);
    conversation_.SetConn(connection);
    StartRun();
    c.provoke(*connection);
    ASSERT_TRUE(Finished());
    EXPECT_TRUE(conversation_.isDone());
    EXPECT_TRUE(connection->closed());  // closed to release the reader
    EXPECT_EQ(ThreadDoneLines(), done_before + 3);
    // The failure alone: the reader's read, cut by the closing, is not reported again.
    EXPECT_EQ(Warnings(), warnings_before + 1) << logs_.Log();
    EXPECT_NE(logs_.Log().find("level=warning msg=\"" + c.warning_prefix), std::string::npos)
        << logs_.Log();
  }
}

TEST_F(ConversationTest, SenderWritesQueuedMessagesInOrderExactlyAsQueued) {
  conversation_.SetConn(connection_);
  StartRun();
  ASSERT_TRUE(
      conversation_.BufferResponse("userVerifyOTP", protocol::UserVerifyOTP{"u1", "<1>"}).ok());
  ASSERT_TRUE(conversation_.BufferResponse("tenantPublicKey", protocol::GetTenantPublicKey{}).ok());
  ASSERT_TRUE(connection_->WaitForWritten(2));
  conversation_.Stop();
  ASSERT_TRUE(Finished());
  const std::vector<WsMessage> written = connection_->Written();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].type, MessageType::kText);
  EXPECT_EQ(written[0].data,
            R"({"channel":"userVerifyOTP","data":{"userId":"u1","otp":"\u003c1\u003e"}})");
  EXPECT_EQ(written[1].data, R"({"channel":"tenantPublicKey","data":{}})");
  EXPECT_TRUE(logs_.Logged("info", R"(>>> [userVerifyOTP] {"userId":"u1","otp":"******"})"));
  EXPECT_TRUE(logs_.Logged("info", R"(>>> [tenantPublicKey] {})"));
}

TEST_F(ConversationTest, FullSlotTimesOutWhileTheConversationLives) {
  const protocol::GetTenantPublicKey empty;
  EXPECT_TRUE(conversation_.BufferResponse("tenantPublicKey", empty).ok());
  const Error second = conversation_.BufferResponse("tenantPublicKey", empty);
  EXPECT_TRUE(second.Is(channel_manager::ErrWebsocketTimeout()));
  EXPECT_EQ(second.Message(), "websocket timeout");
  EXPECT_FALSE(conversation_.isDone());
}

TEST_F(ConversationTest, AfterCancellationMessagesAreRefusedAtOnce) {
  conversation_.SetConn(connection_);
  const protocol::GetTenantPublicKey empty;
  conversation_.Stop();
  EXPECT_TRUE(conversation_.isDone());
  EXPECT_TRUE(conversation_.Context().Cancelled());
  // No time-out: the producer learns at once that its message will never be sent.
  EXPECT_EQ(conversation_.BufferResponse("tenantPublicKey", empty),
            channel_manager::ErrConversationEnded());
  EXPECT_TRUE(conversation_.SendResponse().ok());
  EXPECT_TRUE(connection_->Written().empty());
}

// A write that waits until the test lets it go, so that the sender is busy.
class GatedConnection : public FakeConnection {
 public:
  Error WriteMessage(MessageType type, std::string_view data) override {
    writing_.Fire();
    open_.WaitFor(kPatience);
    return FakeConnection::WriteMessage(type, data);
  }
  Signal writing_;
  Signal open_;
};

// A message queued while the sender is busy, then the conversation ends: the producer was told
// its message was queued, so it is still written, before the connection is closed.
TEST_F(ConversationTest, MessageQueuedBeforeTheEndIsStillWritten) {
  auto gated = std::make_shared<GatedConnection>();
  conversation_.SetConn(gated);
  StartRun();
  ASSERT_TRUE(conversation_.BufferResponse("log", protocol::RawJson{"[1]"}).ok());
  ASSERT_TRUE(gated->writing_.WaitFor(kPatience));
  ASSERT_TRUE(conversation_.BufferResponse("log", protocol::RawJson{"[2]"}).ok());

  gated->PushText("not json");  // the dispatcher fails, which ends the conversation
  ASSERT_TRUE(conversation_.Context().WaitFor(kPatience));
  EXPECT_EQ(conversation_.BufferResponse("log", protocol::RawJson{"[3]"}),
            channel_manager::ErrConversationEnded());
  gated->open_.Fire();
  ASSERT_TRUE(Finished());

  const std::vector<WsMessage> written = gated->Written();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].data, R"({"channel":"log","data":[1]})");
  EXPECT_EQ(written[1].data, R"({"channel":"log","data":[2]})");
  EXPECT_TRUE(gated->closed());
}

TEST_F(ConversationTest, EncodingFailureQueuesNothing) {
  const Error err = conversation_.BufferResponse("log", protocol::RawJson{"{broken"});
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("fail to dump message: ")) << err.Message();
  // The slot is still free.
  EXPECT_TRUE(conversation_.BufferResponse("log", protocol::RawJson{"[]"}).ok());
}

TEST_F(ConversationTest, ResetReleasesAWaitingProducerAndDropsQueuedMessages) {
  conversation unlimited(root_, kNoLimit);
  const Context before = unlimited.Context();
  ASSERT_TRUE(unlimited.BufferResponse("log", protocol::RawJson{"[1]"}).ok());
  auto waiting = std::async(std::launch::async, [&] {
    return unlimited.BufferResponse("log", protocol::RawJson{"[2]"});
  });
  // With no limit and a full slot the producer cannot return before the Reset.
  ASSERT_EQ(waiting.wait_for(50ms), std::future_status::timeout);

  unlimited.Reset(root_);
  ASSERT_EQ(waiting.wait_for(kPatience), std::future_status::ready);
  // Released as by a cancelled conversation, and told that its message was not queued.
  EXPECT_EQ(waiting.get(), channel_manager::ErrConversationEnded());
  EXPECT_TRUE(before.Cancelled());
  EXPECT_FALSE(unlimited.isDone());

  unlimited.SetConn(connection_);
  ASSERT_TRUE(unlimited.BufferResponse("log", protocol::RawJson{"[3]"}).ok());
  ASSERT_TRUE(unlimited.SendResponse().ok());
  const std::vector<WsMessage> written = connection_->Written();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].data, R"({"channel":"log","data":[3]})");
}

// A producer that awaits the write learns how it ended: written, failed, not ended within the
// limit (no sender runs), or given up by the producer first.
TEST_F(ConversationTest, AwaitedWriteTellsTheProducerHowItEnded) {
  const Error broken = Error::New("websocket write: broken pipe");
  Context gaveUp;
  gaveUp.Cancel();
  struct Case {
    std::string name;
    bool sender;          // whether Run runs
    Error writeError;     // every write fails with it when set
    Duration writeLimit;  // the conversation's limit for the write
    Context cancel;       // the producer's
    Error expected;
  };
  const std::vector<Case> cases = {
      {"written", true, Error(), kPatience, Context(), Error()},
      {"write failed", true, broken, kPatience, Context(), broken},
      {"no write within the limit", false, Error(), 50ms, Context(),
       channel_manager::ErrWebsocketTimeout()},
      {"producer gave up", false, Error(), kPatience, gaveUp, channel_manager::ErrAborted()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto connection = std::make_shared<FakeConnection>();
    if (c.writeError) connection->FailWrites(c.writeError);
    conversation awaiting(root_, kPatience, c.writeLimit);
    awaiting.SetConn(connection);
    std::future<void> run;
    if (c.sender) run = std::async(std::launch::async, [&] { awaiting.Run(); });
    EXPECT_EQ(awaiting.BufferResponseAndAwaitWrite("log", protocol::RawJson{"[1]"}, c.cancel),
              c.expected);
    EXPECT_EQ(connection->Written().size(), c.expected.ok() ? 1u : 0u);
    awaiting.Stop();
    if (run.valid()) {
      ASSERT_EQ(run.wait_for(kPatience), std::future_status::ready);
    }
  }
}

// A message left queued on a conversation that no sender serves is dropped by the next Reset: its
// producer learns that it was not written.
TEST_F(ConversationTest, ResetTellsTheProducerAwaitingTheWriteThatItsMessageWasDropped) {
  conversation unserved(root_, kPatience, kPatience);
  unserved.SetConn(connection_);
  auto awaiting = std::async(std::launch::async, [&] {
    return unserved.BufferResponseAndAwaitWrite("log", protocol::RawJson{"[1]"}, Context());
  });
  // Each Reset drops what the producer queued on the conversation it replaces; one comes after the
  // queueing.
  while (awaiting.wait_for(10ms) != std::future_status::ready) unserved.Reset(root_);
  EXPECT_EQ(awaiting.get(), channel_manager::ErrConversationEnded());
  EXPECT_TRUE(connection_->Written().empty());
}

TEST_F(ConversationTest, IncomingUserIsMaskedInTheLogOnlyAndDeviceMetaKeyIsHidden) {
  auto users = std::make_shared<RecordingHandler>();
  auto meta = std::make_shared<RecordingHandler>();
  MessageRoute route = NewMessageRoute();
  route.AddRoute("user", users);
  route.AddRoute("deviceMetaKey", meta);
  conversation_.SetRouteMap(route);
  conversation_.SetConn(connection_);
  StartRun();

  const std::string user_data =
      R"({"users":[{"id":"u1","username":"alice","hashType":"ht","hashMeta":"hm",)"
      R"("srpVerifier":"ver","srpSalt":"salt","totpKey":"totp","version":3}]})";
  connection_->PushText(R"({"channel":"user","data":)" + user_data + "}");
  connection_->PushText(R"({"channel":"deviceMetaKey","data":{"key":"secret"}})");
  ASSERT_TRUE(meta->WaitForReceived(1));
  conversation_.Stop();
  ASSERT_TRUE(Finished());

  EXPECT_EQ(users->Received(), std::vector<std::string>{user_data});
  EXPECT_EQ(meta->Received(), std::vector<std::string>{R"({"key":"secret"})"});
  const std::string log = logs_.Log();
  for (const char* secret : {"ver", "salt", "totp", "hm", "secret"}) {
    EXPECT_EQ(log.find(std::string("\\\"") + secret + "\\\""), std::string::npos) << secret;
  }
  EXPECT_TRUE(logs_.Logged("info", "<<< [deviceMetaKey] "));
}

TEST(MessageLogTest, MasksTheSecretsOfEachChannel) {
  struct Case {
    std::string channel;
    std::string data;
    bool incoming;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"user",
       R"({"users":[{"id":"u1","username":"alice","hashType":"h","hashMeta":"m",)"
       R"("srpVerifier":"v","srpSalt":"s","totpKey":"t","version":3,"license":true}]})",
       true,
       R"([user] {"notFound":null,"forbidden":null,"users":[{"id":"u1","username":"alice",)"
       R"("displayName":"","hashType":"******","hashMeta":"******","srpVerifier":"******",)"
       R"("srpSalt":"******","userStatus":"","uid":0,"gid":0,"totpKey":"******",)"
       R"("privilege":"","version":3,"license":true}],"idType":""})"},
      {"user", R"({"users":"not a list","srpVerifier":"v"})", true, "[user] "},
      {"deviceMetaKey", R"({"key":"k"})", true, "[deviceMetaKey] "},
      {"notifyDevice", R"({"action":"remove"})", true, R"([notifyDevice] {"action":"remove"})"},
      {"userResetPassword",
       R"({"userId":"u1","srpVerifier":"v","srpSalt":"s","encryptedAESKey":"a",)"
       R"("encryptedNTPassword":"n","otp":"123456","lang":"en"})",
       false,
       R"([userResetPassword] {"userId":"u1","srpVerifier":"******","srpSalt":"******",)"
       R"("encryptedAESKey":"******","encryptedNTPassword":"******",)"
       R"("oldSrpVerifier":"******","otp":"******","lang":"en"})"},
      {"userResetPassword",
       R"({"userId":"u1","srpVerifier":"v","srpSalt":"s","encryptedAESKey":"a",)"
       R"("encryptedNTPassword":"n","oldSrpVerifier":"o"})",
       false,
       R"([userResetPassword] {"userId":"u1","srpVerifier":"******","srpSalt":"******",)"
       R"("encryptedAESKey":"******","encryptedNTPassword":"******",)"
       R"("oldSrpVerifier":"******"})"},
      {"userResetPassword", "[]", false, "[userResetPassword] "},
      {"userVerifyOTP", R"({"userId":"u1","otp":"123456"})", false,
       R"([userVerifyOTP] {"userId":"u1","otp":"******"})"},
      {"userVerifyOTP", R"("otp")", false, "[userVerifyOTP] "},
      {"systemStatus", R"({"uptime":1})", false, R"([systemStatus] {"uptime":1})"},
      // Each direction masks only its own channels.
      {"userVerifyOTP", R"({"otp":"1"})", true, R"([userVerifyOTP] {"otp":"1"})"},
      {"deviceMetaKey", R"({})", false, R"([deviceMetaKey] {})"},
  };
  for (const Case& c : cases) {
    const protocol::Message message{c.channel, protocol::RawJson{c.data}};
    EXPECT_EQ(c.incoming ? filterOutSensitive(message) : filterOutSensitiveResponse(message),
              c.expected)
        << c.channel << " " << c.data;
  }
}

TEST(ProcessConversationTest, IsOneObjectEndedByTheAbortSignal) {
  conversation& process = Conversation();
  EXPECT_EQ(&process, &Conversation());
  EXPECT_FALSE(process.isDone());
  runtime::AbortSignal().Cancel();
  EXPECT_TRUE(process.isDone());
  EXPECT_EQ(process.BufferResponse("log", protocol::RawJson{"[]"}),
            channel_manager::ErrConversationEnded());
}

// One exchange with the cloud over the real signed connection: a message arrives on a routed
// channel and the handler's answer reaches the server byte for byte.
TEST(ConversationExchangeTest, HandlerAnswerReachesTheServer) {
  testing::TempMachineRoot machine;
  testing::LogCapture logs(machine);
  const fixtures::TestPki pki;
  setenv("SSL_CERT_FILE", pki.ca_file().c_str(), 1);
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) unsetenv(name);
  fixtures::TlsWebsocketServer server(pki);
  server.SetUpgradePolicy(fixtures::AcceptSignedBy(fixtures::SharedTestRsaKey().public_key_pem));

  const auto connection =
      GetConnection("device-1", "t1", "localhost:" + std::to_string(server.port()),
                    fixtures::SharedTestRsaKey().private_key);
  ASSERT_TRUE(connection.ok()) << connection.error().Message();
  ASSERT_TRUE(server.WaitForOpenSessions(1, kPatience));

  conversation exchange(Context{});
  auto handler = std::make_shared<RecordingHandler>([&](std::string_view data) {
    protocol::TenantPasswordPolicyMessage policy;
    ASSERT_TRUE(protocol::DecodeJson(data, policy).ok());
    const protocol::UserRegenOTP answer{"len-" + std::to_string(policy.MinPasswordLen), "en"};
    EXPECT_TRUE(exchange.BufferResponse("userRegenOTP", answer).ok());
  });
  MessageRoute route = NewMessageRoute();
  route.AddRoute("tenantPasswordPolicy", handler);
  exchange.SetRouteMap(route);
  exchange.SetConn(*connection);
  auto run = std::async(std::launch::async, [&] { exchange.Run(); });

  server.Push(
      {MessageType::kText,
       R"({"channel":"tenantPasswordPolicy","data":{"minPasswordLen":8,"passwordPolicy":2}})"});
  ASSERT_TRUE(server.WaitForReceived(1, kPatience));
  exchange.Stop();
  ASSERT_EQ(run.wait_for(kPatience), std::future_status::ready);

  const std::vector<fixtures::ReceivedMessage> received = server.Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].message.type, MessageType::kText);
  EXPECT_EQ(received[0].message.data,
            R"({"channel":"userRegenOTP","data":{"userId":"len-8","lang":"en"}})");
  EXPECT_TRUE(logs.Logged("info", R"(>>> [userRegenOTP] {"userId":"len-8","lang":"en"})"));
}

}  // namespace
}  // namespace corvqxia::websocket
