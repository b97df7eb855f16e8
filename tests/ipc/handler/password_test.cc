// Setting a password: the first one after a one-time password, a new one after expiry; the
// refusals, the forwarding of the secrets as received and their wiping.

#include "lib/ipc/handler/password.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "lib/protocol/tenant.h"
#include "tests/db/db_test_util.h"
#include "tests/ipc/handler/fake_action_env.h"

namespace corvqxia::ipc {
namespace {

// The pause between two looks at the user's status.
constexpr Duration kPollInterval = std::chrono::seconds(1);
const std::string kSecrets =
    R"("srp_verifier":"V\u0041","srp_salt":"S","encrypted_aes_key":"A","encrypted_ntpassword":"N")";
const std::string kForwarded =
    R"("srpVerifier":"V\u0041","srpSalt":"S","encryptedAESKey":"A","encryptedNTPassword":"N")";

class PasswordActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.verifierDb = std::make_shared<db::verifierDb>();
    ASSERT_TRUE(world_.verifierDb->InitWithPath(*db::db_testing::KeyOf(0x11), ":memory:").ok());
    world_.cloudAnswer = channel_manager::Answer(protocol::UserResetPasswordMessage{true, "u1"});
  }
  void storeUser(db::UserStatus status, const std::string& verifierStatus) {
    setRandomStatus(status);
    user::UserCtx stored;
    stored.UserID = "u1";
    stored.Username = "alice";
    stored.SrpVerifier = "OLD";
    stored.UserStatus = verifierStatus;
    ASSERT_TRUE(world_.verifierDb->Insert(std::vector<user::UserCtx>{stored}).ok());
  }
  void setRandomStatus(db::UserStatus status) {
    db::RandomDbUserCtx user;
    user.UserID = "u1";
    user.Username = "alice";
    user.Status = status;
    ASSERT_TRUE(world_.randomDb.InsertUser(std::vector<db::RandomDbUserCtx>{user}).ok());
  }
  // Handles `data` and checks that its bytes were zeroed in place.
  std::string reply(IHandler& handler, std::string data) {
    protocol::RawJson raw{std::move(data)};
    const std::size_t size = raw.bytes.size();
    const std::string answer = EncodeJson(handler.Handle(raw)).value();
    EXPECT_EQ(raw.bytes, std::string(size, '\0'));
    return answer;
  }

  testing::FakeActionWorld world_;
};

TEST_F(PasswordActionsTest, ActivateForwardsTheSecretsAndWaitsForTheNewStatus) {
  storeUser(db::UserStatus::kPasswordPending, user::kStatusPasswordPending);
  // The synchronisation takes the user out of PasswordPending during the first pause.
  world_.onSleep = [this] { setRandomStatus(db::UserStatus::kActive); };
  UserActivate handler(world_.Env());
  EXPECT_EQ(reply(handler, R"({"user_id":"u1",)" + kSecrets + R"(,"otp":"123456","lang":"fr"})"),
            R"({"success":true,"data":{"success":true}})");
  EXPECT_EQ(world_.cloudAsked,
            std::vector<std::string>{R"(userResetPassword u1 {"userId":"u1",)" + kForwarded +
                                     R"(,"oldSrpVerifier":"","otp":"123456","lang":"fr"})"});
  // One look before the change, one pause, one look after it.
  EXPECT_EQ(world_.sleeps, std::vector<Duration>{kPollInterval});
}

TEST_F(PasswordActionsTest, TheWaitForTheNewStatusIsBounded) {
  struct Case {
    const char* name;
    std::function<void()> duringPause;
    std::size_t pauses;
    std::string reply;
  };
  const std::string success = R"({"success":true,"data":{"success":true}})";
  const Case cases[] = {
      // Three looks, a pause between two.
      {"never synchronised", [] {}, 2, success},
      {"user removed", [this] { ASSERT_TRUE(world_.randomDb.DeleteUser("u1").ok()); }, 1,
       testing::ErrorReply(5, "invalid user")},
      {"service stopping", [this] { world_.abort.Cancel(); }, 1, success},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world_.abort = Context();
    world_.sleeps.clear();
    setRandomStatus(db::UserStatus::kPasswordPending);
    world_.onSleep = c.duringPause;
    UserActivate handler(world_.Env());
    EXPECT_EQ(reply(handler, R"({"user_id":"u1",)" + kSecrets + R"(,"otp":"1"})"), c.reply);
    EXPECT_EQ(world_.sleeps, std::vector<Duration>(c.pauses, kPollInterval));
  }
  // A refused password is not waited for.
  world_.sleeps.clear();
  world_.cloudAnswer = channel_manager::Answer(protocol::UserResetPasswordMessage{false, "u1"});
  UserActivate handler(world_.Env());
  EXPECT_EQ(reply(handler, R"({"user_id":"u1",)" + kSecrets + R"(,"otp":"1"})"),
            R"({"success":true,"data":{"success":false}})");
  EXPECT_TRUE(world_.sleeps.empty());
}

TEST_F(PasswordActionsTest, ActivateRefusals) {
  UserActivate handler(world_.Env());
  const std::string request = R"({"user_id":"u1",)" + kSecrets + R"(,"otp":"1"})";
  EXPECT_EQ(reply(handler, request), testing::ErrorReply(5, "invalid user"));
  storeUser(db::UserStatus::kActive, user::kStatusActive);
  EXPECT_EQ(reply(handler, request), testing::ErrorReply(5, "unexpected user status"));
  setRandomStatus(db::UserStatus::kPasswordPending);
  EXPECT_EQ(reply(handler, R"({"user_id":"u1",)" + kSecrets + "}"),
            testing::ErrorReply(2, "otp required"));
  EXPECT_EQ(reply(handler, R"({"user_id":1})"), testing::ErrorReply(2, "request error"));
  world_.flags.Unset({runtime::kVerifierReadyFlag});
  EXPECT_EQ(reply(handler, request), testing::ErrorReply(6, "verifier db not ready"));
  world_.flags.Unset({runtime::kConversationOnlineFlag});
  EXPECT_EQ(reply(handler, request), testing::ErrorReply(6, "server disconnected"));
  EXPECT_TRUE(world_.cloudAsked.empty());
  world_.flags.Set({runtime::kConversationOnlineFlag, runtime::kVerifierReadyFlag});
  world_.cloudAnswer = channel_manager::ErrRequestTimeout();
  EXPECT_EQ(reply(handler, request), testing::ErrorReply(6, "server no response"));
}

TEST_F(PasswordActionsTest, ResetNeedsTheStoredVerifierAsTheOldOne) {
  storeUser(db::UserStatus::kPasswordExpired, user::kStatusPasswordExpired);
  UserResetPassword handler(world_.Env());
  const auto request = [](const std::string& old) {
    return R"({"user_id":"u1",)" + kSecrets + R"(,"old_srp_verifier":)" + old + "}";
  };
  EXPECT_EQ(reply(handler, request(R"("OLE")")), testing::ErrorReply(5, "invalid verifier"));
  EXPECT_EQ(reply(handler, request(R"("OLD ")")), testing::ErrorReply(5, "invalid verifier"));
  EXPECT_EQ(reply(handler, request(R"("")")), testing::ErrorReply(5, "invalid verifier"));
  EXPECT_TRUE(world_.cloudAsked.empty());
  EXPECT_EQ(reply(handler, request(R"("OLD")")), R"({"success":true,"data":{"success":true}})");
  EXPECT_EQ(world_.cloudAsked,
            std::vector<std::string>{R"(userResetPassword u1 {"userId":"u1",)" + kForwarded +
                                     R"(,"oldSrpVerifier":"OLD"})"});
  // The user stays PasswordExpired: three looks at it.
  EXPECT_EQ(world_.sleeps, (std::vector<Duration>{kPollInterval, kPollInterval}));
}

TEST_F(PasswordActionsTest, ResetRefusesAUserWhosePasswordHasNotExpired) {
  UserResetPassword handler(world_.Env());
  const std::string request = R"({"user_id":"u1",)" + kSecrets + R"(,"old_srp_verifier":"OLD"})";
  EXPECT_EQ(reply(handler, request), testing::ErrorReply(5, "invalid user"));
  storeUser(db::UserStatus::kActive, user::kStatusActive);
  EXPECT_EQ(reply(handler, request), testing::ErrorReply(5, "unexpected user status"));
  EXPECT_TRUE(world_.cloudAsked.empty());
}

}  // namespace
}  // namespace corvqxia::ipc
