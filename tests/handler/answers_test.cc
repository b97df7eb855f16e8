// The answer handlers hand what they decode to the asker waiting through the request manager.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/channel_manager/request_manager.h"
#include "lib/handler/handlers.h"
#include "lib/protocol/message.h"
#include "lib/protocol/tenant.h"
#include "lib/runtime/flag_watcher.h"
#include "tests/support/fake_conversation.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::handler {
namespace {

using namespace std::chrono_literals;
namespace channel = protocol::channel;

// Long enough never to be reached by a passing test.
constexpr Duration kLongWait = 10s;

// A conversation that delivers the cloud's answer the moment a question is queued, as the
// dispatcher would.
class AnsweringConversation : public testing::WrittenWhenQueuedPort {
 public:
  Error BufferResponse(std::string_view /*channel*/,
                       const channel_manager::Payload& /*payload*/) override {
    if (answer) answer();
    return {};
  }
  corvqxia::Context Context() const override { return context_; }

  std::function<void()> answer;

 private:
  corvqxia::Context context_;
};

class AnswerTest : public ::testing::Test {
 protected:
  void SetUp() override { flags_.Set({runtime::kConversationOnlineFlag}); }

  std::shared_ptr<channel_manager::requestManager> Register(std::string_view name) {
    auto manager = std::make_shared<channel_manager::requestManager>(abort_, std::string(name),
                                                                     conversation_, flags_);
    channel_manager::AddChannel(std::string(name), manager);
    return manager;
  }

  testing::TempMachineRoot root_;
  testing::LogCapture log_{root_};
  corvqxia::Context abort_;
  runtime::FlagWatcher flags_;
  AnsweringConversation conversation_;
};

TEST_F(AnswerTest, EachAnswerReachesTheAskerWaitingOnItsKey) {
  struct Case {
    std::string_view channel;
    std::shared_ptr<websocket::MessageHandlerInterface> handler;
    std::string key;
    std::string data;
    std::function<bool(const channel_manager::Answer&)> check;
  };
  const std::vector<Case> cases = {
      {channel::kTenantPasswordPolicy, std::make_shared<TenantPasswordPolicy>(), "",
       R"({"minPasswordLen":12,"passwordPolicy":7})",
       [](const channel_manager::Answer& answer) {
         const auto* got = answer.As<protocol::TenantPasswordPolicyMessage>();
         return got != nullptr && *got == protocol::TenantPasswordPolicyMessage{12, 7};
       }},
      {channel::kUserRegenOTP, std::make_shared<UserRegenOTP>(), "u-1",
       R"({"success":true,"userId":"u-1"})",
       [](const channel_manager::Answer& answer) {
         const auto* got = answer.As<protocol::UserRegenOTPMessage>();
         return got != nullptr && *got == protocol::UserRegenOTPMessage{true, "u-1"};
       }},
      {channel::kUserResetPassword, std::make_shared<UserResetPassword>(), "u-2",
       R"({"success":false,"userId":"u-2"})",
       [](const channel_manager::Answer& answer) {
         const auto* got = answer.As<protocol::UserResetPasswordMessage>();
         return got != nullptr && *got == protocol::UserResetPasswordMessage{false, "u-2"};
       }},
      {channel::kUserVerifyOTP, std::make_shared<UserVerifyOTP>(), "u-3",
       R"({"success":true,"userId":"u-3","tenantRSAPublicKey":"PEM"})",
       [](const channel_manager::Answer& answer) {
         const auto* got = answer.As<protocol::UserVerifyOTPMessage>();
         return got != nullptr && *got == protocol::UserVerifyOTPMessage{true, "u-3", "PEM"};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    std::shared_ptr<channel_manager::requestManager> manager = Register(c.channel);
    conversation_.answer = [&] { c.handler->Handle(c.data); };

    Result<channel_manager::Answer> answer =
        channel_manager::Request(c.channel, c.key, protocol::TenantPasswordPolicy{}, kLongWait);

    ASSERT_TRUE(answer.ok()) << answer.error().Message();
    EXPECT_TRUE(c.check(*answer));
    EXPECT_EQ(manager->Pending(), 0u);
  }
}

TEST_F(AnswerTest, AnswerForAnotherKeyLeavesTheAskerWaiting) {
  Register(channel::kUserVerifyOTP);
  UserVerifyOTP handler;
  conversation_.answer = [&] { handler.Handle(R"({"success":true,"userId":"someone-else"})"); };

  Result<channel_manager::Answer> answer = channel_manager::Request(
      channel::kUserVerifyOTP, "u-1", protocol::TenantPasswordPolicy{}, 50ms);

  EXPECT_TRUE(answer.error().Is(channel_manager::ErrRequestTimeout()));
}

TEST_F(AnswerTest, AnswerNobodyWaitsForIsDropped) {
  std::shared_ptr<channel_manager::requestManager> manager = Register(channel::kUserRegenOTP);

  UserRegenOTP().Handle(R"({"success":true,"userId":"u-1"})");
  EXPECT_EQ(manager->Pending(), 0u);
  EXPECT_EQ(log_.Log().find("level=error"), std::string::npos) << log_.Log();

  // Dropped, not kept: the next asker on that key gets the answer to its own question.
  conversation_.answer = [] { UserRegenOTP().Handle(R"({"success":false,"userId":"u-1"})"); };
  Result<channel_manager::Answer> answer = channel_manager::Request(
      channel::kUserRegenOTP, "u-1", protocol::UserRegenOTP{"u-1", "en"}, kLongWait);
  ASSERT_TRUE(answer.ok()) << answer.error().Message();
  ASSERT_NE(answer->As<protocol::UserRegenOTPMessage>(), nullptr);
  EXPECT_EQ(*answer->As<protocol::UserRegenOTPMessage>(),
            (protocol::UserRegenOTPMessage{false, "u-1"}));
  EXPECT_EQ(manager->Pending(), 0u);
}

}  // namespace
}  // namespace corvqxia::handler
