// The pipe server over its real socket: routing by action name, the refusals by connection state,
// the handshake's switch to encryption (with a stand-in handshake), the client check, the end of
// one connection that sends too much, Close with clients still connected, the route table by
// device status and the pipe-service thread.

#include "lib/service/ipc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/ipc/encrypted_channel.h"
#include "lib/ipc/handler/user_signin.h"
#include "lib/ipc/records.h"
#include "lib/ipc/string_ipc.h"
#include "lib/platform/named_pipe.h"
#include "lib/protocol/tenant.h"
#include "lib/runtime/flag_watcher.h"
#include "tests/ipc/handler/fake_action_env.h"
#include "tests/support/fake_conversation.h"
#include "tests/support/log_capture.h"
#include "tests/support/pipe_client.h"
#include "tests/support/temp_folder.h"
#include "tests/support/temp_machine_root.h"
#include "tests/support/thread_count.h"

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

// The session key the stand-in handshake agrees on.
const crypto::SecretBytes kKey(32, 0x5a);

// Stands for the SRP handshake: a request whose data is "good" succeeds with kKey, any other
// fails; either way it answers once, as the real one does.
Result<crypto::SecretBytes> standInHandshake(const protocol::RawJson& data,
                                             ipc::IChannel& channel) {
  ipc::ResponseWithError reply;
  reply.Success = data.bytes == R"("good")";
  if (!reply.Success) reply.SetErrorCode(ipc::kCodeChallengeFailed, "challenge failed");
  Result<std::string> text = ipc::EncodeJson(reply);
  EXPECT_TRUE(text.ok());
  EXPECT_TRUE(channel.Write(crypto::AsBytes(*text)).ok());
  if (!reply.Success) return Error::New("Client check srp failed");
  return kKey;
}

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

  testing::TempMachineRoot machine_;
  testing::LogCapture log_{machine_};
  std::shared_ptr<RecordingHandler> handler_ = std::make_shared<RecordingHandler>();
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
  EXPECT_EQ(ask(*client, R"({"action":"auth","data":"good"})"),
            R"({"success":true,"error":{"code":0,"reason":""}})");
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

  EXPECT_EQ(ask(*client, R"({"action":"auth","data":"good"})"),
            R"({"success":true,"error":{"code":0,"reason":""}})");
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
