// The pipe server over its real socket: routing by action name, the refusals by connection state,
// the handshake's switch to encryption (with a stand-in handshake), the client check, the end of
// one connection that sends too much, Close with clients still connected, the limits that keep
// one client from shutting the pipe for the others (the cap on connections, the time a client has
// for a message it owes and for taking a reply, descriptors running out), the route table by
// device status and the pipe-service thread.

#include "lib/service/ipc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/ipc/encrypted_channel.h"
#include "lib/ipc/handler/action_records.h"
#include "lib/ipc/handler/user_signin.h"
#include "lib/ipc/records.h"
#include "lib/ipc/string_ipc.h"
#include "lib/platform/named_pipe.h"
#include "lib/protocol/tenant.h"
#include "lib/runtime/flag_watcher.h"
#include "tests/ipc/handler/fake_action_env.h"
#include "tests/support/child_process.h"
#include "tests/support/descriptor_shortage.h"
#include "tests/support/fake_conversation.h"
#include "tests/support/log_capture.h"
#include "tests/support/pipe_client.h"
#include "tests/support/temp_folder.h"
#include "tests/support/temp_machine_root.h"
#include "tests/support/thread_count.h"
#include "tools/signin/signin_client.h"

namespace corvqxia::service {
namespace {

using namespace std::chrono_literals;
using testing::PipeClient;

const std::string kDelimiter(ipc::kDelimiter);

// Answers with its request's data and counts its calls. A result of "success" true or false is
// given by the data itself when it is a boolean, as "user_verify_otp" answers.
class RecordingHandler final : public ipc::IHandler {
 public:
  ipc::Response Handle(protocol::RawJson& data) override {
    ++handled;
    ipc::Response response;
    response.Success = true;
    if (data.bytes == "true" || data.bytes == "false") {
      EXPECT_TRUE(response.SetData(true, ipc::UserVerifyOTPResult{data.bytes == "true", ""}).ok());
    } else {
      response.Data = data;
    }
    return response;
  }
  void AfterHandle(const ipc::Response& /*response*/) override { ++afterHandled; }

  std::atomic<int> handled = 0;
  std::atomic<int> afterHandled = 0;
};

// Answers every request with a reply of kLargeReplySize bytes and counts its calls.
class LargeReplyHandler final : public ipc::IHandler {
 public:
  static constexpr std::size_t kLargeReplySize = 60000;

  ipc::Response Handle(protocol::RawJson& /*data*/) override {
    ++handled;
    ipc::Response response;
    response.Success = true;
    response.Data.bytes = '"' + std::string(kLargeReplySize, 'x') + '"';
    return response;
  }
  void AfterHandle(const ipc::Response& /*response*/) override {}

  std::atomic<int> handled = 0;
};

// The session key the stand-in handshake agrees on.
const crypto::SecretBytes kKey(32, 0x5a);

// Stands for the SRP handshake: a request whose data is "good" succeeds with kKey, any other
// fails; either way it answers once, as the real one does. With "more" it answers its first step
// with success and then waits for the client's next step, as the real one does, and fails.
Result<crypto::SecretBytes> standInHandshake(const protocol::RawJson& data,
                                             ipc::IChannel& channel) {
  const bool more = data.bytes == R"("more")";
  ipc::ResponseWithError reply;
  reply.Success = data.bytes == R"("good")" || more;
  if (!reply.Success) reply.SetErrorCode(ipc::kCodeChallengeFailed, "challenge failed");
  Result<std::string> text = ipc::EncodeJson(reply);
  EXPECT_TRUE(text.ok());
  EXPECT_TRUE(channel.Write(crypto::AsBytes(*text)).ok());
  if (more) {
    (void)channel.Read();
    return Error::New("no second step");
  }
  if (!reply.Success) return Error::New("Client check srp failed");
  return kKey;
}

const std::string kSucceeded = R"({"success":true,"error":{"code":0,"reason":""}})";

std::string errorReply(int code, const std::string& reason) {
  return R"({"success":false,"data":{"code":)" + std::to_string(code) + R"(,"reason":")" + reason +
         R"("}})";
}

class IpcServerTest : public ::testing::Test {
 protected:
  IpcServerTest() {
    ipc::Router router;
    router.AddRoute("echo", {false, false, handler_});
    router.AddRoute("secret", {true, false, handler_});
    router.AddRoute("user_verify_otp", {false, false, handler_});
    router.AddRoute("user_activate", {false, true, handler_});
    router.AddRoute("large", {false, false, large_});
    router_ = std::move(router);
  }
  ~IpcServerTest() override { closeServer(); }

  void serve(IpcServerOptions options = {.handshake = standInHandshake}) {
    Result<std::unique_ptr<IpcServer>> server =
        newIpcServer(kPipeName, router_, std::move(options));
    ASSERT_TRUE(server.ok()) << server.error().Message();
    server_ = std::move(*server);
    acceptLoop_ = std::thread([this] {
      while (server_->Handle().ok()) {
      }
    });
  }
  void closeServer() {
    if (server_ == nullptr) return;
    EXPECT_TRUE(server_->Close().ok());
    acceptLoop_.join();
    server_.reset();
  }

  std::unique_ptr<PipeClient> connect() {
    auto client = std::make_unique<PipeClient>(platform::PipePath(kPipeName));
    EXPECT_TRUE(client->Connected()) << client->ConnectErrno();
    return client;
  }
  // Sends one plain message and returns the plain reply ("" when the connection ended).
  static std::string ask(PipeClient& client, const std::string& message) {
    client.Send(message + kDelimiter);
    return client.ReceiveUntil(kDelimiter).value_or("");
  }
  // The same, encrypted with kKey.
  static std::string askEncrypted(PipeClient& client, const std::string& message) {
    auto cipher = ipc::NewEncryptedChannel(kKey);
    EXPECT_TRUE(cipher.ok());
    Result<std::vector<std::uint8_t>> frame = (*cipher)->Write(crypto::AsBytes(message));
    EXPECT_TRUE(frame.ok());
    client.Send(std::string(crypto::AsText(*frame)) + kDelimiter);
    const std::optional<std::string> reply = client.ReceiveUntil(kDelimiter);
    if (!reply) return "";
    Result<ipc::Message> plain = (*cipher)->Read(crypto::AsBytes(*reply));
    return plain.ok() ? std::string(crypto::AsText(*plain)) : "not encrypted: " + *reply;
  }

  // A client that asks for kUnreadReplies large replies at once and reads none of them: far more
  // than a socket holds.
  static constexpr int kUnreadReplies = 64;
  std::unique_ptr<PipeClient> connectAndNeverRead() {
    auto client = connect();
    std::string requests;
    for (int request = 0; request < kUnreadReplies; ++request) {
      requests += R"({"action":"large"})" + kDelimiter;
    }
    client->Send(requests);
    return client;
  }

  testing::TempMachineRoot machine_;
  testing::LogCapture log_{machine_};
  std::shared_ptr<RecordingHandler> handler_ = std::make_shared<RecordingHandler>();
  std::shared_ptr<LargeReplyHandler> large_ = std::make_shared<LargeReplyHandler>();
  ipc::Router router_;
  std::unique_ptr<IpcServer> server_;
  std::thread acceptLoop_;
};

TEST_F(IpcServerTest, RoutesARequestToItsActionByName) {
  serve();
  auto client = connect();
  EXPECT_EQ(ask(*client, R"({"action":"echo","data":{"n":1}})"),
            R"({"success":true,"data":{"n":1}})");
  EXPECT_EQ(ask(*client, R"({"ACTION":"echo","data":[2]})"), R"({"success":true,"data":[2]})");
  closeServer();
  EXPECT_EQ(handler_->handled, 2);
  EXPECT_EQ(handler_->afterHandled, 2);
}

TEST_F(IpcServerTest, RefusesWhatTheConnectionMayNotAskAndStaysUsable) {
  struct Case {
    std::string request;
    std::string reply;
    std::string logged;  // an error line, or empty
  };
  const Case cases[] = {
      {"not json", errorReply(2, "invalid request"), "Fail to parse request ("},
      {R"({"action":"nothing"})", errorReply(2, "unknown action"),
       "Request of unknown action (nothing)"},
      {R"({"action":"secret","data":1})", errorReply(4, "auth required"), ""},
      {R"({"action":"user_activate","data":1})", errorReply(2, "otp not verified"), ""},
  };
  serve();
  for (const Case& c : cases) {
    auto client = connect();
    EXPECT_EQ(ask(*client, c.request), c.reply) << c.request;
    EXPECT_EQ(ask(*client, R"({"action":"echo","data":0})"), R"({"success":true,"data":0})");
    if (!c.logged.empty()) {
      EXPECT_NE(log_.Log().find("level=error msg=\"" + c.logged), std::string::npos) << c.logged;
    }
  }
  closeServer();
  // Only the echoes reached the handler.
  EXPECT_EQ(handler_->handled, static_cast<int>(std::size(cases)));
}

TEST_F(IpcServerTest, ASuccessfulAuthEncryptsTheConnectionAndAuthenticatesIt) {
  serve();
  auto client = connect();
  EXPECT_EQ(ask(*client, R"({"action":"auth","data":"good"})"), kSucceeded);
  EXPECT_EQ(askEncrypted(*client, R"({"action":"secret","data":7})"),
            R"({"success":true,"data":7})");
  // A plain request now fails to decrypt and ends the connection.
  client->Send(R"({"action":"echo"})" + kDelimiter);
  EXPECT_TRUE(client->Ended());
  closeServer();
  EXPECT_NE(log_.Log().find("level=error msg=\"channel closed unexpectedly ("), std::string::npos);
}

TEST_F(IpcServerTest, AFailedAuthLeavesTheConnectionPlainAndUnauthenticated) {
  serve();
  auto client = connect();
  EXPECT_EQ(ask(*client, R"({"action":"auth","data":"bad"})"),
            R"({"success":false,"error":{"code":3,"reason":"challenge failed"}})");
  EXPECT_EQ(ask(*client, R"({"action":"secret","data":1})"), errorReply(4, "auth required"));
  closeServer();
  EXPECT_TRUE(log_.Logged("warning", "SRP failed"));
  EXPECT_EQ(handler_->handled, 0);
}

TEST_F(IpcServerTest, TheOtpFlagFollowsTheLastVerification) {
  serve();
  auto client = connect();
  const std::string activate = R"({"action":"user_activate","data":"x"})";
  const std::string activated = R"({"success":true,"data":"x"})";
  struct Step {
    std::string verified;  // the result of "user_verify_otp"
    std::string reply;     // to "user_activate" afterwards
  };
  for (const Step& step :
       {Step{"false", errorReply(2, "otp not verified")}, Step{"true", activated},
        Step{"false", errorReply(2, "otp not verified")}}) {
    ask(*client, R"({"action":"user_verify_otp","data":)" + step.verified + "}");
    EXPECT_EQ(ask(*client, activate), step.reply) << step.verified;
  }
}

TEST_F(IpcServerTest, AClientOfAnotherUserIsDisconnectedAtOnce) {
  std::atomic<std::uint32_t> asked = 12345;
  serve({.handshake = standInHandshake, .trustedClient = [&](std::uint32_t user) {
           asked = user;
           return false;
         }});
  auto client = connect();
  // The server may have ended the connection before the request is written.
  client->TrySend(R"({"action":"echo"})" + kDelimiter);
  EXPECT_TRUE(client->Ended());
  closeServer();
  EXPECT_EQ(asked, ::geteuid());
  EXPECT_EQ(handler_->handled, 0);
  EXPECT_NE(log_.Log().find("level=warning msg=\"pipe client refused, user "), std::string::npos);
}

TEST_F(IpcServerTest, AMessagePastTheLimitEndsThatConnectionOnly) {
  serve();
  auto flooding = connect();
  auto other = connect();
  flooding->Send(std::string(ipc::kMaxFrameSize, 'x'));
  EXPECT_TRUE(flooding->Ended());
  EXPECT_EQ(ask(*other, R"({"action":"echo","data":1})"), R"({"success":true,"data":1})");
  closeServer();
  EXPECT_NE(log_.Log().find("level=error msg=\"channel closed unexpectedly ("), std::string::npos);
}

TEST_F(IpcServerTest, CloseEndsIdleAndSilentConnectionsAndLeavesNoWorker) {
  // A thread made and joined first, so that a runtime's own helper thread that starts with the
  // process's second thread (ThreadSanitizer's) is counted before as well as after.
  std::thread([] {}).join();
  const int threadsBefore = testing::ThreadCount();
  serve();
  auto idle = connect();
  auto silent = connect();
  EXPECT_EQ(ask(*idle, R"({"action":"echo","data":1})"), R"({"success":true,"data":1})");
  closeServer();
  EXPECT_TRUE(idle->Ended());
  EXPECT_TRUE(silent->Ended());
  EXPECT_EQ(testing::ThreadCount(), threadsBefore);
  // The name is released.
  EXPECT_FALSE(PipeClient(platform::PipePath(kPipeName)).Connected());
}

TEST_F(IpcServerTest, CloseReleasesAWorkerStuckWritingToAClientThatDoesNotRead) {
  // No time limit on sending: only Close can release the worker.
  serve({.handshake = standInHandshake, .sendTimeLimit = kNoLimit});
  auto unread = connectAndNeverRead();
  auto other = connect();
  EXPECT_EQ(ask(*other, R"({"action":"echo","data":1})"), R"({"success":true,"data":1})");
  auto closing = std::async(std::launch::async, [this] { closeServer(); });
  const bool closed = closing.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(closed) << "Close still waits for the worker";
  unread.reset();  // releases a worker that is still stuck
  closing.get();
  // The replies did not all fit, and those still unasked were never handled.
  EXPECT_LT(large_->handled, kUnreadReplies);
  EXPECT_TRUE(other->Ended());
}

TEST_F(IpcServerTest, AClientThatDoesNotReadIsDisconnectedAfterTheSendTimeLimit) {
  serve({.handshake = standInHandshake, .sendTimeLimit = 100ms});
  auto unread = connectAndNeverRead();
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        return log_.Log().find("level=error msg=\"Send response failed (") != std::string::npos;
      },
      20s));
  // What went out is there to read, and then the end.
  EXPECT_TRUE(unread->Ended());
  EXPECT_LT(large_->handled, kUnreadReplies);
  auto other = connect();
  EXPECT_EQ(ask(*other, R"({"action":"echo","data":1})"), R"({"success":true,"data":1})");
}

TEST_F(IpcServerTest, ConnectionsPastTheCapAreClosedAtOnce) {
  constexpr int kCap = 3;
  constexpr int kExtra = 5;
  serve({.handshake = standInHandshake, .maxConnections = kCap});
  // The accept loop runs, so a runtime's helper thread has started before this count.
  const int idle = testing::ThreadCount();
  const std::string echo = R"({"action":"echo","data":1})";
  const std::string echoed = R"({"success":true,"data":1})";
  std::vector<std::unique_ptr<PipeClient>> served;
  for (int client = 0; client < kCap; ++client) {
    served.push_back(connect());
    EXPECT_EQ(ask(*served.back(), echo), echoed) << client;
  }
  for (int extra = 0; extra < kExtra; ++extra) {
    auto refused = connect();
    ASSERT_TRUE(refused->Ended()) << extra;
  }
  EXPECT_LE(testing::ThreadCount(), idle + kCap);
  const std::string refusal =
      "pipe client refused, 3 connections are served already (1 refused since the last report)";
  EXPECT_EQ(log_.Count("warning", refusal), 1u) << log_.Log();

  // A connection that ends frees its place for the next client.
  served.pop_back();
  ASSERT_TRUE(testing::WaitUntil([&] { return testing::ThreadCount() < idle + kCap; }, 10s));
  auto next = connect();
  EXPECT_EQ(ask(*next, echo), echoed);
  EXPECT_EQ(handler_->handled, kCap + 1);
}

TEST_F(IpcServerTest, AClientThatOwesAMessagePastTheHandshakeTimeLimitIsDisconnected) {
  serve({.handshake = standInHandshake, .handshakeTimeLimit = 1s});
  auto established = connect();
  EXPECT_EQ(ask(*established, R"({"action":"echo","data":1})"), R"({"success":true,"data":1})");
  struct Case {
    const char* name;
    std::string sent;
    bool answered;  // the handshake's first step
  };
  const Case cases[] = {
      {"nothing", "", false},
      {"half a request", R"({"action":"ec)", false},
      {"an auth whose second step never comes", R"({"action":"auth","data":"more"})" + kDelimiter,
       true},
  };
  std::vector<std::unique_ptr<PipeClient>> owing;
  for (const Case& c : cases) {
    owing.push_back(connect());
    owing.back()->Send(c.sent);
  }
  for (std::size_t index = 0; index < owing.size(); ++index) {
    if (cases[index].answered) {
      EXPECT_EQ(owing[index]->ReceiveUntil(kDelimiter), kSucceeded) << cases[index].name;
    }
    EXPECT_TRUE(owing[index]->Ended()) << cases[index].name;
  }
  // Between requests, an established connection may wait past the limit.
  EXPECT_EQ(ask(*established, R"({"action":"echo","data":2})"), R"({"success":true,"data":2})");
  closeServer();
  EXPECT_EQ(handler_->handled, 2);
  EXPECT_TRUE(log_.Logged("warning", "SRP failed"));
}

TEST_F(IpcServerTest, TheActionsOfTheTableObeyTheConnectionsFlags) {
  ipc::testing::FakeActionWorld world;
  const std::vector<std::uint8_t> sealed{'k', 'e', 'y', '!'};
  ASSERT_TRUE(world.randomDb.PutKey("random_key", sealed, db::EncType::kByMaster, "x").ok());
  router_ = getIpcRouteMap("approved", world.Env());
  serve();
  auto client = connect();
  EXPECT_EQ(ask(*client, R"({"action":"get_random_key","data":{}})"),
            errorReply(4, "auth required"));
  EXPECT_EQ(world.decrypts, 0);
  const std::string activate = R"({"action":"user_activate","data":{"user_id":"u1","otp":"1"}})";
  EXPECT_EQ(ask(*client, activate), errorReply(2, "otp not verified"));
  const std::string verify = R"({"action":"user_verify_otp","data":{"user_id":"u1","otp":"1"}})";
  world.cloudAnswer = channel_manager::Answer(protocol::UserVerifyOTPMessage{false, "u1", ""});
  EXPECT_EQ(ask(*client, verify),
            R"({"success":true,"data":{"success":false,"tenant_rsa_public_key":""}})");
  EXPECT_EQ(ask(*client, activate), errorReply(2, "otp not verified"));
  world.cloudAnswer = channel_manager::Answer(protocol::UserVerifyOTPMessage{true, "u1", ""});
  (void)ask(*client, verify);
  // Verified: the action runs (and finds no such user).
  EXPECT_EQ(ask(*client, activate), errorReply(5, "invalid user"));

  EXPECT_EQ(ask(*client, R"({"action":"auth","data":"good"})"), kSucceeded);
  EXPECT_EQ(askEncrypted(*client, R"({"action":"get_random_key","data":{}})"),
            R"({"success":true,"data":{"key":"a2V5IQ=="}})");
  EXPECT_EQ(world.decrypts, 1);
  client.reset();
  closeServer();
}

TEST(IpcRouteMapTest, OffersEveryActionUnlessTheDeviceIsRefused) {
  struct Route {
    const char* action;
    bool needAuthenticated;
    bool needOtpVerified;
  };
  const Route all[] = {
      {"set_connected", false, false},
      {"get_random_key", true, false},
      {"check_websocket_connected", false, false},
      {"check_master_key", false, false},
      {"check_login", false, false},
      {"add_activity", false, false},
      {"get_tenant_public_key", false, false},
      {"reset_user_password", false, false},
      {"user_regen_otp", false, false},
      {"user_verify_otp", false, false},
      {"user_get_password_pending_info", false, false},
      {"user_activate", false, true},
      {"tenant_password_policy", false, false},
      {"user_signin", false, false},
  };
  struct Status {
    const char* status;
    bool setConnectedAlone;
  };
  for (const Status& s :
       {Status{"init", false}, Status{"approved", false}, Status{"staged", false},
        Status{"reboot_needed", false}, Status{"removed", true}, Status{"restricted", true},
        Status{"device_uuid_duplicated", true}, Status{"device_signature_changed", true}}) {
    const ipc::Router router = getIpcRouteMap(s.status, ipc::ProcessActionEnv());
    EXPECT_EQ(router.Route("auth"), nullptr);
    for (const Route& r : all) {
      const ipc::Config* route = router.Route(r.action);
      const bool offered = !s.setConnectedAlone || std::string(r.action) == "set_connected";
      ASSERT_EQ(route != nullptr, offered) << s.status << " " << r.action;
      if (!offered) continue;
      EXPECT_EQ(route->NeedAuthenticated, r.needAuthenticated) << r.action;
      EXPECT_EQ(route->NeedOtpVerified, r.needOtpVerified) << r.action;
      EXPECT_NE(route->Handler, nullptr) << r.action;
    }
  }
}

TEST(IpcRouteMapTest, UserSignInReachesTheCommandSchedulerWhenThereIsOne) {
  testing::TempFolder folder("ipc-commands");
  Result<std::unique_ptr<db::CommandDB>> store = db::NewCommandDb(folder.Join("cmd.db"));
  ASSERT_TRUE(store.ok());
  testing::FakeConversation port;
  runtime::FlagWatcher flags;
  ipc::ActionEnv env = ipc::ProcessActionEnv();
  const ipc::Router without = getIpcRouteMap("approved", env);
  const ipc::Config* none = without.Route("user_signin");
  ASSERT_NE(none, nullptr);
  EXPECT_NE(dynamic_cast<ipc::DummyHandler*>(none->Handler.get()), nullptr);

  env.commands =
      std::make_shared<command::CommandManager>(command::CommandEnv{.store = std::move(*store),
                                                                    .runners = nullptr,
                                                                    .bootTime = nullptr,
                                                                    .conversation = port,
                                                                    .flags = flags},
                                                command::kQueueCapacity, Context());
  const ipc::Router router = getIpcRouteMap("approved", env);
  const ipc::Config* served = router.Route("user_signin");
  ASSERT_NE(served, nullptr);
  EXPECT_NE(dynamic_cast<ipc::UserSignInHandler*>(served->Handler.get()), nullptr);
  EXPECT_FALSE(served->NeedAuthenticated);
  EXPECT_FALSE(served->NeedOtpVerified);
}

class IpcThreadTest : public ::testing::Test {
 protected:
  testing::TempMachineRoot machine_;
  testing::LogCapture log_{machine_};
  Context abort_;
};

TEST_F(IpcThreadTest, ServesUntilTheAbortAndThenCloses) {
  std::thread thread([this] { startIpcThread(abort_); });
  ASSERT_TRUE(testing::WaitUntilListening(platform::PipePath(kPipeName)));
  PipeClient client(platform::PipePath(kPipeName));
  client.Send(R"({"action":"check_master_key"})" + kDelimiter);
  // No master key has arrived.
  EXPECT_EQ(client.ReceiveUntil(kDelimiter), R"({"success":true,"data":{"ready":false}})");
  client.Send(R"({"action":"auth","data":{"username":"alice"}})" + kDelimiter);
  EXPECT_EQ(client.ReceiveUntil(kDelimiter),
            R"({"success":false,"error":{"code":1,"reason":"internal error"}})");
  abort_.Cancel();
  thread.join();
  EXPECT_TRUE(client.Ended());
  EXPECT_TRUE(log_.Logged("info", "[ipcThread] start"));
  EXPECT_TRUE(log_.Logged("info", "ipc need to stop, stop handle"));
  EXPECT_TRUE(log_.Logged("info", "[ipcThread] stopped"));
}

// Whether the agent answers the status question "check_master_key" on `client`.
bool answersStatus(tools::signin::SigninClient& client) {
  Result<tools::signin::Answer<ipc::ReadyResult>> ready =
      client.Call<ipc::ReadyResult>("check_master_key");
  return ready.ok() && ready->ok();
}

TEST_F(IpcThreadTest, KeepsServingWhileDescriptorsRunOutAndAfterwards) {
  if (!testing::kRunsWithoutDescriptors) GTEST_SKIP() << "the sanitizers need free descriptors";
  constexpr int kFlood = 8;
  std::thread thread([this] { startIpcThread(abort_, {.acceptRetryPause = 1ms}); });
  // The checks run in a function of their own, so that a failed assertion still stops the thread.
  [&] {
    ASSERT_TRUE(testing::WaitUntilListening(platform::PipePath(kPipeName)));
    // Opened while descriptors are free: the log is read through it during the shortage.
    std::ifstream logFile(machine_.DataPath("log/service.log"));
    const auto logged = [&](const std::string& text) {
      logFile.clear();
      logFile.seekg(0);
      const std::string log{std::istreambuf_iterator<char>(logFile), {}};
      return log.find(text) != std::string::npos;
    };
    Result<std::unique_ptr<tools::signin::SigninClient>> client =
        tools::signin::SigninClient::Connect();
    ASSERT_TRUE(client.ok()) << client.error().Message();
    EXPECT_TRUE(answersStatus(**client));

    std::vector<std::unique_ptr<PipeClient>> flood(kFlood);
    for (auto& socket : flood) socket = std::make_unique<PipeClient>();
    {
      testing::DescriptorShortage shortage;
      ASSERT_TRUE(shortage.ok());
      for (auto& socket : flood) {
        EXPECT_TRUE(socket->Connect(platform::PipePath(kPipeName))) << socket->ConnectErrno();
      }
      EXPECT_TRUE(testing::WaitUntil([&] { return logged("accept failed ("); }, 10s));
      // The connection made before is served throughout.
      for (int request = 0; request < 3; ++request) EXPECT_TRUE(answersStatus(**client)) << request;
    }
    flood.clear();
    // New clients are served once descriptors are free again.
    Result<std::unique_ptr<tools::signin::SigninClient>> later =
        tools::signin::SigninClient::Connect();
    ASSERT_TRUE(later.ok()) << later.error().Message();
    EXPECT_TRUE(answersStatus(**later));
    EXPECT_TRUE(answersStatus(**client));
  }();
  abort_.Cancel();
  thread.join();
  // Each failed accept was tried again after a pause of 1 ms, under one line, and the one server
  // served until the stop.
  const std::string log = log_.Log();
  EXPECT_EQ(log.find("accept failed ("), log.rfind("accept failed (")) << log;
  EXPECT_EQ(log_.Count("info", "ipc need to stop, stop handle"), 1u) << log;
}

TEST_F(IpcThreadTest, ANameHeldByAnotherListenerEndsThePipeService) {
  Result<std::unique_ptr<platform::PipeListener>> other = platform::ListenPipe(kPipeName);
  ASSERT_TRUE(other.ok());
  std::thread thread([this] { startIpcThread(abort_); });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (log_.Log().find("create ipc server failed: ") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_NE(log_.Log().find("level=error msg=\"create ipc server failed: "), std::string::npos);
  abort_.Cancel();
  thread.join();
  EXPECT_TRUE(log_.Logged("info", "[ipcThread] stopped"));
}

}  // namespace
}  // namespace corvqxia::service
