// The pipe's SRP handshake over a socket pair, against a sign-in client written here: the user's
// record from the cloud or from the local stores, every refusal of each step, and the encrypted
// connection it leaves behind.

#include "lib/ipc/handshake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "lib/crypto/protector.h"
#include "lib/ipc/channel_pipe.h"
#include "lib/ipc/encrypted_channel.h"
#include "lib/ipc/handshake_records.h"
#include "lib/ipc/string_ipc.h"
#include "lib/srp/group.h"
#include "lib/srp/number.h"
#include "tests/ipc/socket_pair.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_machine_root.h"
#include "tools/signin/client_handshake.h"
#include "tools/user_password/user_password.h"

namespace corvqxia::ipc {
namespace {

using testing::SocketEnd;
using testing::SocketPair;
using testing::Text;
using user::UserCtx;
using Bytes = std::vector<std::uint8_t>;

constexpr char kPassword[] = "correct horse battery staple";
constexpr auto kLoginTimeout = std::chrono::seconds(7);
const Bytes kSalt = {0x9C, 0x41, 0x07, 0x00, 0x5E, 0xD2, 0x13, 0x88,
                     0x01, 0xF0, 0x6B, 0x2A, 0xC4, 0x77, 0x30, 0x0E};

// The record the cloud keeps for `name` with kPassword.
UserCtx Record(const std::string& name, const std::string& status = user::kStatusActive) {
  const tools::user_password::PasswordRecord password =
      tools::user_password::MakePasswordRecord("u-" + name, kPassword, kSalt,
                                               tools::user_password::kMinIterations)
          .value();
  UserCtx user;
  user.UserID = "u-" + name;
  user.Username = name;
  user.HashType = password.HashType;
  user.HashMeta = password.HashMeta;
  user.SrpVerifier = password.SrpVerifier;
  user.SrpSalt = password.SrpSalt;
  user.UserStatus = status;
  return user;
}

// Answers every login request with `answer` and records what it was asked.
class FakeLogins : public login_manager::ILoginManager {
 public:
  void Done(const UserCtx& /*user*/, bool /*forbidden*/) override {}
  Result<UserCtx> Request(const std::string& username, Duration limit) override {
    requests.push_back(username);
    limits.push_back(limit);
    return answer;
  }

  Result<UserCtx> answer = login_manager::ErrLoginRequestTimeout();
  std::vector<std::string> requests;
  std::vector<Duration> limits;
};

// A lock that is never obtained.
class RefusingLock : public runtime::ISystemLock {
 public:
  Error Lock() override { return runtime::ErrFileLockLocked(); }
  Error TryLock(Duration /*duration*/) override { return runtime::ErrFileLockLocked(); }
  Error Unlock() override { return Error(); }
};

// The sign-in client: the client's side of the handshake over the test's end of the connection.
class TestClient {
 public:
  explicit TestClient(Connection& connection)
      : pipe_(std::make_unique<StringIpc>(connection, kDelimiter)) {}

  void SendText(std::string_view text) { ASSERT_TRUE(pipe_.Write(crypto::AsBytes(text)).ok()); }
  template <typename Request>
  void Send(const Request& request) {
    SendText(EncodeJson(request).value());
  }

  // The next reply; its text stays in last().
  template <typename Reply>
  Reply Read() {
    Reply reply;
    Result<std::optional<Message>> message = pipe_.Read();
    EXPECT_TRUE(message.ok() && message->has_value()) << "no reply";
    if (!message.ok() || !message->has_value()) return reply;
    last_ = Text(**message);
    EXPECT_TRUE(DecodeJson(last_, reply).ok()) << last_;
    return reply;
  }
  const std::string& last() const { return last_; }

  // After step 1: the exchange with x from `password`; returns A.
  Bytes Begin(const authResponse& auth, const std::string& password) {
    handshake_.emplace(tools::signin::ClientHandshake::Begin(auth, password).value());
    return handshake_->A();
  }

  // After step 2: the proof H(A || M || K) for the server's B.
  Bytes Prove(const Bytes& b) { return handshake_->Prove(b).value(); }

  // After step 3: whether the server's M is the client's.
  bool Accepts(const challengeKeyResponse& reply) const {
    return reply.ServerM && handshake_->Accepts(*reply.ServerM);
  }

  // Encrypts every later message with the client's K.
  void Encrypt() { pipe_.SetCipher(NewEncryptedChannel(handshake_->Key().value()).value()); }
  ChannelPipe& pipe() { return pipe_; }

 private:
  ChannelPipe pipe_;
  std::string last_;
  std::optional<tools::signin::ClientHandshake> handshake_;
};

// The replies of one sign-in, as far as it went.
struct Replies {
  authResponse auth;
  exchangePartialKeyResponse exchange;
  challengeKeyResponse challenge;
  doubleCheckResponse check;
};

// How the client of a test signs in.
struct Script {
  std::string password = kPassword;
  int badStep = 0;
  std::string bad = "";
  std::optional<bool> check = std::nullopt;
};

// The handshake on a connection's pipe, which on success encrypts every later message with K, as
// the pipe server does.
Error AuthenticatePipe(const HandshakeEnv& env, std::string_view data, ChannelPipe& pipe) {
  ASSIGN_OR_RETURN(const crypto::SecretBytes key, SrpHandshake(env, data, pipe));
  ASSIGN_OR_RETURN(std::unique_ptr<EncryptedChannel> cipher, NewEncryptedChannel(key));
  pipe.SetCipher(std::move(cipher));
  return Error();
}

// One connection: the agent's handshake on its own thread over one end of a socket pair, the test's
// client on the other.
class Session {
 public:
  Session(const HandshakeEnv& env, std::string data)
      : agentPipe_(std::make_unique<StringIpc>(pair_.server, kDelimiter)),
        client_(pair_.client),
        thread_([this, &env, data] { result_ = AuthenticatePipe(env, data, agentPipe_); }) {}
  // A handshake still waiting for a request sees the end of the stream.
  ~Session() {
    pair_.client.Close();
    if (thread_.joinable()) thread_.join();
  }

  // What the handshake returned once the client has sent all it will: a handshake that still
  // waits for a request sees the end of the stream instead of waiting for ever.
  Error Finish() {
    pair_.client.EndWrites();
    return Join();
  }
  // What the handshake returned; the agent's pipe may be used from here on.
  Error Join() {
    thread_.join();
    return result_;
  }
  ChannelPipe& agentPipe() { return agentPipe_; }
  TestClient& client() { return client_; }
  SocketEnd& clientEnd() { return pair_.client; }
  SocketEnd& agentEnd() { return pair_.server; }

 private:
  SocketPair pair_;
  ChannelPipe agentPipe_;
  TestClient client_;
  Error result_;
  std::thread thread_;
};

class HandshakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(verifier_->InitWithPath(randomKey_, ":memory:").ok());
    ASSERT_TRUE(random_.InitWithPath(":memory:").ok());
  }

  HandshakeEnv Env(runtime::ISystemLock& dbCritical) {
    return HandshakeEnv{.logins = logins_,
                        .loginTimeout = [] { return kLoginTimeout; },
                        .flags = flags_,
                        .verifierDb = [this] { return verifier_; },
                        .randomDb = random_,
                        .dbCritical = dbCritical,
                        .lockLimit = Duration::zero()};
  }

  // Stores `user` in random.db and verifier.db, as a synchronisation does.
  void StoreLocally(const UserCtx& user) {
    db::RandomDbUserCtx stored;
    stored.UserID = user.UserID;
    stored.Username = user.Username;
    stored.HashType = user.HashType;
    stored.HashMeta = user.HashMeta;
    stored.SetStatus(user.UserStatus);
    ASSERT_TRUE(random_.InsertUser(std::span(&stored, 1)).ok());
    ASSERT_TRUE(verifier_->Insert(std::span(&user, 1)).ok());
  }

  // Starts a new connection whose first request carried `data`, ending the previous one.
  Session& Start(const std::string& data = R"({"username":"alice"})") {
    session_.reset();
    session_ = std::make_unique<Session>(env_, data);
    return *session_;
  }
  TestClient& client() { return session_->client(); }
  Error Finish() { return session_->Finish(); }

  // Signs in as far as the agent lets the client go. The client sends `script.bad` instead of
  // its request at step `script.badStep` (2 to 4), and answers step 3 with `script.check`, or
  // else with whether the agent's M was its own.
  Replies SignIn(const Script& script = {}) {
    Replies replies;
    replies.auth = client().Read<authResponse>();
    if (!replies.auth.Success) return replies;
    const Bytes a = client().Begin(replies.auth, script.password);
    Send(script, 2, exchangePartialKeyRequest{a});
    replies.exchange = client().Read<exchangePartialKeyResponse>();
    if (!replies.exchange.Success) return replies;
    Send(script, 3, challengeKeyRequest{client().Prove(replies.exchange.B.value_or(Bytes()))});
    replies.challenge = client().Read<challengeKeyResponse>();
    if (!replies.challenge.Success) return replies;
    Send(script, 4, doubleCheckRequest{script.check.value_or(client().Accepts(replies.challenge))});
    replies.check = client().Read<doubleCheckResponse>();
    return replies;
  }
  template <typename Request>
  void Send(const Script& script, int step, const Request& request) {
    if (script.badStep == step) {
      client().SendText(script.bad);
    } else {
      client().Send(request);
    }
  }

  corvqxia::testing::TempMachineRoot root_;
  corvqxia::testing::LogCapture log_{root_};
  FakeLogins logins_;
  runtime::FlagWatcher flags_;
  crypto::Protector randomKey_;
  std::shared_ptr<db::verifierDb> verifier_ = std::make_shared<db::verifierDb>();
  db::randomDb random_;
  runtime::SystemLock dbLock_{root_.DataPath("db.lock")};
  HandshakeEnv env_ = Env(dbLock_);
  std::unique_ptr<Session> session_;
};

const ErrorResult kNoError{0, ""};

// The reply of a step, as the client reads it.
ResponseWithError Plain(const ResponseWithError& reply) { return reply; }

TEST_F(HandshakeTest, OnlineSignInEncryptsTheConnection) {
  logins_.answer = Record("alice");
  Session& session = Start();
  const Replies replies = SignIn();
  ASSERT_TRUE(session.Join().ok());

  EXPECT_TRUE(replies.auth.Success);
  EXPECT_EQ(replies.auth.Error, kNoError);
  EXPECT_EQ(replies.auth.Salt, kSalt);
  EXPECT_EQ(replies.auth.UserID, "u-alice");
  EXPECT_EQ(replies.auth.HashType, Record("alice").HashType);
  EXPECT_EQ(replies.auth.HashMeta, Record("alice").HashMeta);
  for (const ResponseWithError& step :
       {Plain(replies.exchange), Plain(replies.challenge), replies.check}) {
    EXPECT_TRUE(step.Success);
    EXPECT_EQ(step.Error, kNoError);
  }
  EXPECT_EQ(client().last(), R"({"success":true,"error":{"code":0,"reason":""}})");
  EXPECT_EQ(logins_.requests, std::vector<std::string>{"alice"});
  EXPECT_EQ(logins_.limits, std::vector<Duration>{kLoginTimeout});
  for (const char* line :
       {"srp: sync data", "srp: exchange partial key", "srp: challenge key", "srp: double check"}) {
    EXPECT_TRUE(log_.Logged("info", line)) << line;
  }

  // Both sides hold the same key: a frame each way.
  client().Encrypt();
  ASSERT_TRUE(client().pipe().Write(crypto::AsBytes(R"({"action":"get_random_key"})")).ok());
  Result<std::optional<Message>> request = session.agentPipe().Read();
  ASSERT_TRUE(request.ok() && request->has_value());
  EXPECT_EQ(Text(**request), R"({"action":"get_random_key"})");
  ASSERT_TRUE(session.agentPipe().Write(crypto::AsBytes("pong")).ok());
  Result<std::optional<Message>> reply = client().pipe().Read();
  ASSERT_TRUE(reply.ok() && reply->has_value());
  EXPECT_EQ(Text(**reply), "pong");
}

TEST_F(HandshakeTest, ASaltWithLeadingZeroBytesReachesTheClientWithoutThem) {
  UserCtx alice = Record("alice");
  alice.SrpSalt = "0000" + alice.SrpSalt;
  logins_.answer = alice;
  Start();
  const Replies replies = SignIn();
  EXPECT_EQ(replies.auth.Salt, kSalt);
  // M over the shortened bytes: the client accepts it.
  EXPECT_TRUE(replies.check.Success);
  EXPECT_TRUE(Finish().ok());
}

TEST_F(HandshakeTest, StepOneAnswersByUserStatus) {
  struct Case {
    const char* status;
    bool success;
    ErrorResult error;
  };
  const Case cases[] = {
      {user::kStatusActive, true, kNoError},
      {user::kStatusPasswordExpired, true, kNoError},
      {user::kStatusDisabled, false, {kCodeUserDisabled, "user disabled"}},
      {user::kStatusStaged, false, {kCodeUserStaged, "user staged"}},
      {user::kStatusPasswordPending, false, {kCodeUserPasswordPending, "user password pending"}},
      {"Locked", false, {kCodeUnknownUserStatus, "unknown user status (Locked)"}},
      {"", false, {kCodeUnknownUserStatus, "unknown user status ()"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    logins_.answer = Record("alice", c.status);
    Start();
    const authResponse reply = client().Read<authResponse>();
    EXPECT_EQ(reply.Success, c.success);
    EXPECT_EQ(reply.Error, c.error);
    if (c.success) continue;
    EXPECT_EQ(client().last(), EncodeJson(reply).value());
    EXPECT_FALSE(reply.Salt.has_value());
    EXPECT_EQ(Finish().Message(), c.error.Reason);
  }
  EXPECT_EQ(log_.Count("info", "user disabled (alice)"), 5u);
}

TEST_F(HandshakeTest, ExcludedAccountsAreRefusedWithoutAskingTheCloud) {
  logins_.answer = Record("guest");
  for (const char* name : {"guest", "GUEST", "Guest", "derizorurezered", "DERIZORUREZERED"}) {
    SCOPED_TRACE(name);
    Start(EncodeJson(authRequest{name}).value());
    const authResponse reply = client().Read<authResponse>();
    EXPECT_FALSE(reply.Success);
    EXPECT_EQ(reply.Error, (ErrorResult{kCodeUserRefused, "request server failed"}));
    EXPECT_TRUE(Finish().Is(login_manager::ErrUserForbidden()));
  }
  EXPECT_TRUE(logins_.requests.empty());
  EXPECT_TRUE(log_.Logged("warning", "login request failed (user forbidden)"));
}

TEST_F(HandshakeTest, ALoginFailureIsAnsweredWithItsCode) {
  const Error other = Error::New("Internal error");
  struct Case {
    const Error& error;
    std::int64_t code;
  };
  for (const Case& c : {Case{login_manager::ErrUserForbidden(), kCodeUserRefused},
                        Case{login_manager::ErrLoginRequestTimeout(), kCodeUnavailable},
                        Case{other, kCodeInternal}}) {
    SCOPED_TRACE(c.error.Message());
    logins_.answer = c.error;
    Start();
    EXPECT_EQ(client().Read<authResponse>().Error, (ErrorResult{c.code, "request server failed"}));
    EXPECT_TRUE(Finish().Is(c.error));
    EXPECT_TRUE(log_.Logged("warning", "login request failed (" + c.error.Message() + ")"));
  }
  // With the verifier store not ready, a time-out does not look locally.
  EXPECT_FALSE(log_.Logged("info", "fallback to get db user data"));
}

TEST_F(HandshakeTest, OfflineSignInFromTheLocalStores) {
  StoreLocally(Record("alice", user::kStatusPasswordExpired));
  flags_.Set({runtime::kVerifierReadyFlag});
  Start(R"({"username":"ALICE"})");
  const Replies replies = SignIn();
  ASSERT_TRUE(Finish().ok());
  EXPECT_EQ(replies.auth.UserID, "u-alice");
  EXPECT_TRUE(replies.check.Success);
  EXPECT_TRUE(log_.Logged("info", "fallback to get db user data"));
  EXPECT_TRUE(log_.Logged("info", "getUserInfo: ALICE"));
}

TEST_F(HandshakeTest, AFailedFallbackAnswersTheCloudsTimeOut) {
  StoreLocally(Record("alice"));
  flags_.Set({runtime::kVerifierReadyFlag});
  Start(R"({"username":"bob"})");
  EXPECT_EQ(client().Read<authResponse>().Error,
            (ErrorResult{kCodeUnavailable, "request server failed"}));
  EXPECT_TRUE(Finish().Is(login_manager::ErrLoginRequestTimeout()));
  EXPECT_TRUE(log_.Logged("warning", "login request failed with db (user not found)"));

  // Known to random.db but gone from verifier.db.
  ASSERT_TRUE(verifier_->DeleteAll().ok());
  Start();
  EXPECT_EQ(client().Read<authResponse>().Error,
            (ErrorResult{kCodeUnavailable, "request server failed"}));
  EXPECT_TRUE(Finish().Is(login_manager::ErrLoginRequestTimeout()));
  EXPECT_TRUE(log_.Logged("info", "GetByUserID (user not found)"));
}

TEST_F(HandshakeTest, TheFallbackWithoutDBCriticalSeesAnEmptyRecord) {
  StoreLocally(Record("alice"));
  flags_.Set({runtime::kVerifierReadyFlag});
  RefusingLock lock;
  const HandshakeEnv env = Env(lock);
  Session session(env, R"({"username":"alice"})");
  EXPECT_EQ(session.client().Read<authResponse>().Error,
            (ErrorResult{kCodeUnknownUserStatus, "unknown user status ()"}));
  EXPECT_FALSE(session.Finish().ok());
  EXPECT_TRUE(log_.Logged("error", "lock db.DBCritical, file lock is locked"));
}

TEST_F(HandshakeTest, AWrongPasswordIsRefusedWithoutTheServersProof) {
  logins_.answer = Record("alice");
  Start();
  const Replies replies = SignIn({.password = "wrong password"});
  EXPECT_FALSE(replies.challenge.Success);
  EXPECT_EQ(replies.challenge.Error, (ErrorResult{kCodeChallengeFailed, "challenge failed"}));
  EXPECT_EQ(client().last(), R"({"success":false,"error":{"code":3,"reason":"challenge failed"},)"
                             R"("server_M_base64":null})");
  EXPECT_EQ(Finish().Message(), "srp_server GoodClientProof failed");
  EXPECT_TRUE(log_.Logged("warning", "srp_server GoodClientProof failed"));
}

TEST_F(HandshakeTest, AClientThatRejectsTheServersProofFailsTheHandshake) {
  logins_.answer = Record("alice");
  Start();
  const Replies replies = SignIn({.check = false});
  EXPECT_TRUE(replies.challenge.Success);
  EXPECT_EQ(replies.check.Error, (ErrorResult{kCodeInternal, "srp validation failed"}));
  EXPECT_EQ(Finish().Message(), "Client check srp failed");
}

TEST_F(HandshakeTest, APublicValueThatIsAMultipleOfNIsRefused) {
  const srp::Group& group = *srp::FindGroup(srp::kGroup2048);
  srp::Number twice;
  ASSERT_EQ(BN_lshift1(twice.get(), group.n.get()), 1);
  logins_.answer = Record("alice");
  for (const Bytes& a : {Bytes(), Bytes{0}, group.n.Bytes(), twice.Bytes()}) {
    SCOPED_TRACE(a.size());
    Start();
    const Replies replies =
        SignIn({.badStep = 2, .bad = EncodeJson(exchangePartialKeyRequest{a}).value()});
    EXPECT_EQ(replies.exchange.Error, (ErrorResult{kCodeInternal, "set partial key failed"}));
    EXPECT_EQ(client().last(),
              R"({"success":false,"error":{"code":1,"reason":"set partial key failed"},)"
              R"("B_base64":null})");
    EXPECT_EQ(Finish().Message(), "invalid public exponent");
  }
  EXPECT_TRUE(log_.Logged("error", "Failed to set other key (invalid public exponent)"));
}

TEST_F(HandshakeTest, MalformedAndOutOfOrderRequestsEndTheHandshake) {
  struct Case {
    int step;
    const char* request;
    ErrorResult error;
  };
  const ErrorResult parseFailed{kCodeBadRequest, "parse request failed"};
  const Case cases[] = {
      {2, "{", parseFailed},
      {2, R"({"A_base64":"not base64!"})", parseFailed},
      {2, R"({"check":true})", {kCodeInternal, "set partial key failed"}},
      {2,
       R"({"action":"auth","data":{"username":"alice"}})",
       {kCodeInternal, "set partial key failed"}},
      {3, "[]", parseFailed},
      {3, R"({"A_base64":"AQID"})", {kCodeChallengeFailed, "challenge failed"}},
      {4, R"({"check":"yes"})", parseFailed},
      {4, "{}", {kCodeInternal, "srp validation failed"}},
  };
  logins_.answer = Record("alice");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Start();
    const Replies replies = SignIn({.badStep = c.step, .bad = c.request});
    const ResponseWithError reply = c.step == 2   ? Plain(replies.exchange)
                                    : c.step == 3 ? Plain(replies.challenge)
                                                  : replies.check;
    EXPECT_FALSE(reply.Success);
    EXPECT_EQ(reply.Error, c.error);
    // The refusal is the step's own record, its byte string null.
    const std::string record = c.step == 2   ? EncodeJson(replies.exchange).value()
                               : c.step == 3 ? EncodeJson(replies.challenge).value()
                                             : EncodeJson(replies.check).value();
    EXPECT_EQ(client().last(), record);
    EXPECT_FALSE(Finish().ok());
  }

  Start("not json");
  EXPECT_EQ(client().Read<authResponse>().Error, parseFailed);
  EXPECT_FALSE(Finish().ok());
  EXPECT_EQ(logins_.requests.size(), std::size(cases));
}

TEST_F(HandshakeTest, AClientThatLeavesMidHandshakeEndsIt) {
  logins_.answer = Record("alice");
  // Ends its stream after step 1: the agent answers the missing request.
  Start();
  ASSERT_TRUE(client().Read<authResponse>().Success);
  session_->clientEnd().EndWrites();
  EXPECT_EQ(client().Read<exchangePartialKeyResponse>().Error,
            (ErrorResult{kCodeInternal, "read request failed"}));
  EXPECT_EQ(Finish().Message(), "end of stream");
  EXPECT_TRUE(log_.Logged("error", "Failed to read key request (end of stream)"));

  // Closes the connection after step 2: the answer cannot be written.
  Session& session = Start();
  const authResponse auth = client().Read<authResponse>();
  ASSERT_TRUE(auth.Success);
  client().Send(exchangePartialKeyRequest{client().Begin(auth, kPassword)});
  ASSERT_TRUE(client().Read<exchangePartialKeyResponse>().Success);
  session.clientEnd().Close();
  EXPECT_EQ(Finish().Message(), "end of stream");
  EXPECT_TRUE(log_.Logged("error", "Fail to read challenge request failed (end of stream)"));
}

TEST_F(HandshakeTest, AnUnusableVerifierIsRefusedAtStepTwo) {
  for (const char* verifier : {"", "not hexadecimal"}) {
    SCOPED_TRACE(verifier);
    UserCtx alice = Record("alice");
    alice.SrpVerifier = verifier;
    logins_.answer = alice;
    Session& session = Start();
    const authResponse auth = client().Read<authResponse>();
    ASSERT_TRUE(auth.Success);
    client().Send(exchangePartialKeyRequest{client().Begin(auth, kPassword)});
    EXPECT_EQ(session.Join().Message(), "v must be known before B can be calculated");
    // What the handshake wrote is all the client reads before its next request.
    session.agentEnd().EndWrites();
    EXPECT_EQ(client().Read<exchangePartialKeyResponse>().Error,
              (ErrorResult{kCodeInternal, "set partial key failed"}));
    EXPECT_EQ(client().last(),
              R"({"success":false,"error":{"code":1,"reason":"set partial key failed"},)"
              R"("B_base64":null})");
    // Step 2 read its request: the agent's next message is the client's next one.
    client().SendText(R"({"action":"check_login","data":{}})");
    const Result<std::optional<Message>> next = session.agentPipe().Read();
    ASSERT_TRUE(next.ok() && next->has_value());
    EXPECT_EQ(Text(**next), R"({"action":"check_login","data":{}})");
  }
  EXPECT_TRUE(log_.Logged("error",
                          "Fail to create srp server (v must be known before B can be "
                          "calculated)"));
}

TEST_F(HandshakeTest, TheProcesssLoginTimeOutIsTheSetting) {
  const HandshakeEnv env = ProcessHandshakeEnv();
  EXPECT_EQ(env.loginTimeout(), std::chrono::seconds(5));
  root_.WriteDataFile("login_timeout", "12");
  EXPECT_EQ(env.loginTimeout(), std::chrono::seconds(12));
}

}  // namespace
}  // namespace corvqxia::ipc
