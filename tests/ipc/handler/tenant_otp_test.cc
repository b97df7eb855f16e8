// The actions that ask the cloud on the sign-in client's behalf: the tenant's key and password
// policy, a user waiting for a first password, and the one-time passwords.

#include <gtest/gtest.h>

#include <string>

#include "lib/ipc/handler/otp.h"
#include "lib/ipc/handler/tenant.h"
#include "lib/protocol/tenant.h"
#include "tests/ipc/handler/fake_action_env.h"

namespace corvqxia::ipc {
namespace {

std::string reply(IHandler& handler, std::string data) {
  protocol::RawJson raw{std::move(data)};
  return EncodeJson(handler.Handle(raw)).value();
}

class CloudActionsTest : public ::testing::Test {
 protected:
  testing::FakeActionWorld world_;
};

TEST_F(CloudActionsTest, TenantKeyIsAnsweredWhenThereOrAskedFor) {
  GetTenantPublicKey handler(world_.Env());
  world_.tenantKey = "PEM";
  // Not there and nothing arrives.
  EXPECT_EQ(reply(handler, ""), testing::ErrorReply(6, "request timeout"));
  EXPECT_EQ(world_.conversation.Sent(), std::vector<std::string>{"tenantPublicKey {}"});
  // The cloud's answer raises the flag.
  world_.conversation.on_buffer = [this] { world_.flags.Set({runtime::kTenantKeyReadyFlag}); };
  EXPECT_EQ(reply(handler, ""), R"({"success":true,"data":{"key":"PEM"}})");
  // There already: no request.
  EXPECT_EQ(reply(handler, ""), R"({"success":true,"data":{"key":"PEM"}})");
  EXPECT_EQ(world_.conversation.Sent().size(), 2u);
}

TEST_F(CloudActionsTest, TenantKeyRefusalsWhenItCannotBeAskedFor) {
  GetTenantPublicKey handler(world_.Env());
  world_.conversation.result = channel_manager::ErrConversationEnded();
  EXPECT_EQ(reply(handler, ""), testing::ErrorReply(6, "conversation ended"));
  world_.flags.Unset({runtime::kConversationOnlineFlag});
  EXPECT_EQ(reply(handler, ""), testing::ErrorReply(6, "server disconnected"));
  EXPECT_EQ(world_.conversation.Sent().size(), 1u);
}

TEST_F(CloudActionsTest, EveryCloudRequestMapsTheAnswerAndItsFailures) {
  struct Action {
    std::function<std::unique_ptr<IHandler>(ActionEnv)> make;
    const char* data;
    const char* asked;
    channel_manager::Answer answer;
    const char* result;
  };
  const Action actions[] = {
      {[](ActionEnv env) { return std::make_unique<TenantPasswordPolicy>(std::move(env)); },
       "ignored", "tenantPasswordPolicy  {}", protocol::TenantPasswordPolicyMessage{12, 3},
       R"({"success":true,"data":{"min_password_len":12,"password_policy":3}})"},
      {[](ActionEnv env) { return std::make_unique<UserRegenOTP>(std::move(env)); },
       R"({"user_id":"u1"})", R"(userRegenOTP u1 {"userId":"u1"})",
       protocol::UserRegenOTPMessage{true, "u1"}, R"({"success":true,"data":{"success":true}})"},
      {[](ActionEnv env) { return std::make_unique<UserVerifyOTP>(std::move(env)); },
       R"({"user_id":"u1","otp":"123456"})", R"(userVerifyOTP u1 {"userId":"u1","otp":"123456"})",
       protocol::UserVerifyOTPMessage{true, "u1", "RSA"},
       R"({"success":true,"data":{"success":true,"tenant_rsa_public_key":"RSA"}})"},
  };
  for (const Action& a : actions) {
    std::unique_ptr<IHandler> handler = a.make(world_.Env());
    world_.cloudAsked.clear();
    world_.cloudAnswer = a.answer;
    EXPECT_EQ(reply(*handler, a.data), a.result);
    EXPECT_EQ(world_.cloudAsked, std::vector<std::string>{a.asked});
    // An answer of another type.
    world_.cloudAnswer = channel_manager::Answer(protocol::UserResetPasswordMessage{});
    EXPECT_EQ(reply(*handler, a.data), testing::ErrorReply(1, "invalid response")) << a.asked;
    // Offline: the request manager times out.
    world_.cloudAnswer = channel_manager::ErrRequestTimeout();
    EXPECT_EQ(reply(*handler, a.data), testing::ErrorReply(6, "server no response")) << a.asked;
    world_.cloudAnswer = channel_manager::ErrAborted();
    EXPECT_EQ(reply(*handler, a.data), testing::ErrorReply(1, "request error")) << a.asked;
  }
}

TEST_F(CloudActionsTest, OtpActionsRefuseWithoutTheCloudOrARequest) {
  UserRegenOTP regen(world_.Env());
  UserVerifyOTP verify(world_.Env());
  for (IHandler* handler : {static_cast<IHandler*>(&regen), static_cast<IHandler*>(&verify)}) {
    EXPECT_EQ(reply(*handler, R"({"user_id":7})"), testing::ErrorReply(2, "request error"));
    world_.flags.Unset({runtime::kConversationOnlineFlag});
    EXPECT_EQ(reply(*handler, R"({"user_id":"u1"})"),
              testing::ErrorReply(6, "server disconnected"));
    world_.flags.Set({runtime::kConversationOnlineFlag});
  }
  EXPECT_TRUE(world_.cloudAsked.empty());
}

TEST_F(CloudActionsTest, PendingInfoOnlyForAUserWhosePasswordIsPending) {
  UserGetPasswordPendingInfo handler(world_.Env());
  const std::string absent =
      R"({"success":true,"data":{"exists":false,"user_id":"","display_name":""}})";
  world_.logins.user.UserID = "u1";
  world_.logins.user.DisplayName = "Alice A";
  world_.logins.user.UserStatus = user::kStatusPasswordPending;
  EXPECT_EQ(reply(handler, R"({"username":"alice"})"),
            R"({"success":true,"data":{"exists":true,"user_id":"u1","display_name":"Alice A"}})");
  world_.logins.user.UserStatus = user::kStatusActive;
  EXPECT_EQ(reply(handler, R"({"username":"alice"})"), absent);
  world_.logins.failure = login_manager::ErrUserForbidden();
  EXPECT_EQ(reply(handler, R"({"username":"alice"})"), absent);
  // The excluded accounts are never asked for.
  EXPECT_EQ(reply(handler, R"({"username":"guest"})"), absent);
  EXPECT_EQ(reply(handler, R"({"username":"derizorurezered"})"), absent);
  EXPECT_EQ(world_.logins.asked, (std::vector<std::string>{"alice", "alice", "alice"}));
  EXPECT_EQ(reply(handler, R"({"username":1})"), testing::ErrorReply(2, "request error"));
  world_.flags.Unset({runtime::kConversationOnlineFlag});
  EXPECT_EQ(reply(handler, R"({"username":"alice"})"),
            testing::ErrorReply(6, "server disconnected"));
  EXPECT_EQ(world_.logins.asked.size(), 3u);
}

}  // namespace
}  // namespace corvqxia::ipc
