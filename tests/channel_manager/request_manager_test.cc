#include "lib/channel_manager/request_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <latch>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "lib/protocol/message.h"
#include "lib/protocol/tenant.h"
#include "tests/support/fake_conversation.h"
#include "tests/support/log_capture.h"

namespace corvqxia {

// Failed expectations print errors as their messages.
void PrintTo(const Error& error, std::ostream* out) { *out << fmt::format("{}", error); }

namespace channel_manager {
namespace {

using namespace std::chrono_literals;
namespace channel = protocol::channel;

// Long enough never to be reached by a passing test.
constexpr Duration kLongWait = 10s;

using testing::FakeConversation;

class RequestManagerTest : public ::testing::Test {
 protected:
  RequestManagerTest() { flags_.Set({runtime::kConversationOnlineFlag}); }

  std::shared_ptr<requestManager> Manager(std::string_view channel) {
    return std::make_shared<requestManager>(abort_, std::string(channel), conversation_, flags_);
  }

  testing::TempMachineRoot machine_;
  testing::LogCapture log_{machine_, "lib_chanel_manager=5\n"};
  runtime::FlagWatcher flags_;
  Context abort_;
  FakeConversation conversation_;
};

TEST_F(RequestManagerTest, AskersWithOneKeyAllGetTheOneAnswer) {
  auto manager = Manager(channel::kUserRegenOTP);
  std::latch queued(3);
  conversation_.on_buffer = [&] { queued.count_down(); };

  std::vector<Result<Answer>> results(3, ErrInternalError());
  const std::vector<std::string> keys = {"u1", "u1", "u2"};
  std::vector<std::jthread> askers;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    askers.emplace_back([&, i] {
      protocol::UserRegenOTP question;
      question.UserID = keys[i];
      results[i] = manager->Request(keys[i], question, kLongWait);
    });
  }
  queued.wait();
  manager->Done("u1", protocol::UserRegenOTPMessage{.Success = true, .UserID = "u1"});
  askers[0].join();
  askers[1].join();
  for (int i : {0, 1}) {
    ASSERT_TRUE(results[i].ok()) << results[i].error().Message();
    const auto* answer = results[i]->As<protocol::UserRegenOTPMessage>();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(*answer, (protocol::UserRegenOTPMessage{.Success = true, .UserID = "u1"}));
  }
  EXPECT_EQ(manager->Pending(), 1u);  // the other key still waits

  manager->Done("u2", protocol::UserRegenOTPMessage{.Success = false, .UserID = "u2"});
  askers[2].join();
  ASSERT_TRUE(results[2].ok()) << results[2].error().Message();
  ASSERT_NE(results[2]->As<protocol::UserRegenOTPMessage>(), nullptr);
  EXPECT_FALSE(results[2]->As<protocol::UserRegenOTPMessage>()->Success);
  EXPECT_EQ(manager->Pending(), 0u);

  std::vector<std::string> sent = conversation_.Sent();
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{R"(userRegenOTP {"userId":"u1"})",
                                            R"(userRegenOTP {"userId":"u1"})",
                                            R"(userRegenOTP {"userId":"u2"})"}));
  EXPECT_EQ(log_.Count("debug", "RequestManager newRequest u1"), 2u);
  EXPECT_EQ(log_.Count("debug", "request manager(userRegenOTP) wait u1 done"), 2u);
}

TEST_F(RequestManagerTest, AnswerNobodyAskedForIsDroppedWithoutALogLine) {
  auto manager = Manager(channel::kUserVerifyOTP);
  Signal queued;
  conversation_.on_buffer = [&] { queued.Fire(); };
  Result<Answer> answer = ErrInternalError();
  std::jthread asker([&] {
    answer = manager->Request("u1", protocol::UserVerifyOTP{"u1", ""}, kLongWait);
  });
  queued.WaitFor(kNoLimit);
  const std::string before = log_.Log();

  manager->Done("u9", protocol::UserVerifyOTPMessage{false, "u9", ""});
  EXPECT_EQ(log_.Log(), before);
  // The asker on another key still waits, and the dropped answer is not kept for anyone.
  EXPECT_EQ(manager->Pending(), 1u);

  manager->Done("u1", protocol::UserVerifyOTPMessage{true, "u1", ""});
  asker.join();
  ASSERT_TRUE(answer.ok()) << answer.error().Message();
  ASSERT_NE(answer->As<protocol::UserVerifyOTPMessage>(), nullptr);
  EXPECT_EQ(answer->As<protocol::UserVerifyOTPMessage>()->UserID, "u1");
  EXPECT_EQ(manager->Pending(), 0u);
}

TEST_F(RequestManagerTest, OfflineFailsAtOnceAndQueuesNothing) {
  flags_.Unset({runtime::kConversationOnlineFlag});
  auto manager = Manager(channel::kTenantPasswordPolicy);
  const Result<Answer> answer = manager->Request("", protocol::TenantPasswordPolicy{}, kLongWait);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), ErrRequestTimeout());
  EXPECT_TRUE(conversation_.Sent().empty());
  EXPECT_EQ(manager->Pending(), 0u);
}

struct QueueFailureCase {
  std::string name;
  Error failure;
  Error want;
  std::size_t error_lines;  // "failed to buffer response ..."
};

void PrintTo(const QueueFailureCase& c, std::ostream* out) { *out << c.name; }

class QueueFailureTest : public RequestManagerTest,
                         public ::testing::WithParamInterface<QueueFailureCase> {};

TEST_P(QueueFailureTest, MapsTheErrorAndForgetsTheRequestNeverSent) {
  const QueueFailureCase& c = GetParam();
  conversation_.result = c.failure;
  auto manager = Manager(channel::kUserResetPassword);

  const Result<Answer> answer = manager->Request("u3", protocol::UserResetPassword{}, kLongWait);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), c.want);
  EXPECT_EQ(log_.Count("error", "failed to buffer response " + c.failure.Message()), c.error_lines);

  // Nothing was sent, so no answer can come: the request must not linger.
  EXPECT_EQ(manager->Pending(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, QueueFailureTest,
    ::testing::Values(
        QueueFailureCase{"SlotFull", ErrWebsocketTimeout(), ErrRequestTimeout(), 0},
        QueueFailureCase{"WrappedSlotFull", Error::Prefix("send", ErrWebsocketTimeout()),
                         ErrRequestTimeout(), 0},
        // An ending conversation dropped the question: no answer can come, so
        // the asker hears at once that the conversation ended.
        QueueFailureCase{"ConversationEnded", ErrConversationEnded(), ErrAborted(), 0},
        QueueFailureCase{"EncodingFailed", Error::New("fail to dump message: bad record"),
                         ErrInternalError(), 1}),
    [](const auto& info) { return info.param.name; });

struct WaitCase {
  std::string name;
  Duration timeout;
  // Run mid-wait on another worker; none lets the time limit pass.
  std::function<void(RequestManagerTest&)> trigger;
  Error want;  // success: the answer
  std::string level;
  std::string line;
  std::size_t pending_after;
};

void PrintTo(const WaitCase& c, std::ostream* out) { *out << c.name; }

const protocol::TenantPasswordPolicyMessage kPolicy{.MinPasswordLen = 12, .PasswordPolicy = 3};

class WaitOutcomeTest : public RequestManagerTest, public ::testing::WithParamInterface<WaitCase> {
 public:
  FakeConversation& conversation() { return conversation_; }
  Context& abort() { return abort_; }
  std::shared_ptr<requestManager> manager_ = Manager(channel::kTenantPasswordPolicy);
};

TEST_P(WaitOutcomeTest, EndsTheWaitAsTheFirstEventSays) {
  const WaitCase& c = GetParam();
  Signal queued;
  conversation_.on_buffer = [&] { queued.Fire(); };
  std::jthread trigger;
  if (c.trigger) {
    trigger = std::jthread([&] {
      queued.WaitFor(kNoLimit);
      std::this_thread::sleep_for(20ms);  // let the asker start waiting
      c.trigger(*this);
    });
  }

  const Result<Answer> answer = manager_->Request("", protocol::TenantPasswordPolicy{}, c.timeout);
  if (c.want.ok()) {
    ASSERT_TRUE(answer.ok()) << answer.error().Message();
    ASSERT_NE(answer->As<protocol::TenantPasswordPolicyMessage>(), nullptr);
    EXPECT_EQ(*answer->As<protocol::TenantPasswordPolicyMessage>(), kPolicy);
  } else {
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), c.want);
  }
  EXPECT_EQ(log_.Count(c.level, c.line), 1u);
  EXPECT_EQ(manager_->Pending(), c.pending_after);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, WaitOutcomeTest,
    ::testing::Values(
        WaitCase{"TimeLimit", 20ms, nullptr, ErrRequestTimeout(), "debug",
                 "request manager(tenantPasswordPolicy) wait  timeout", 0},
        WaitCase{"Answered", kLongWait,
                 [](RequestManagerTest& t) {
                   static_cast<WaitOutcomeTest&>(t).manager_->Done("", kPolicy);
                 },
                 Error(), "debug", "request manager(tenantPasswordPolicy) wait  done", 0},
        WaitCase{
            "ConversationEnded", kLongWait,
            [](RequestManagerTest& t) { static_cast<WaitOutcomeTest&>(t).conversation().End(); },
            ErrAborted(), "info",
            "request manager(tenantPasswordPolicy) wait  but websocket closed", 1},
        WaitCase{"ServiceAborted", kLongWait,
                 [](RequestManagerTest& t) { static_cast<WaitOutcomeTest&>(t).abort().Cancel(); },
                 ErrAborted(), "debug", "request manager(tenantPasswordPolicy) wait  but aborted",
                 1}),
    [](const auto& info) { return info.param.name; });

TEST_F(RequestManagerTest, EmptyTableKnowsNoChannel) {
  const Result<Answer> answer =
      Request(channel::kTenantPasswordPolicy, "", protocol::TenantPasswordPolicy{}, kLongWait);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), ErrUnknownChannel());
  Done(channel::kUserVerifyOTP, "u1", protocol::UserVerifyOTPMessage{});

  EXPECT_EQ(log_.Count("error", "unknown channel: tenantPasswordPolicy"), 1u);
  EXPECT_EQ(log_.Count("error", "unknown channel: userVerifyOTP"), 1u);
  EXPECT_TRUE(conversation_.Sent().empty());
}

TEST_F(RequestManagerTest, TableRoutesRequestAndAnswerToTheChannelsManager) {
  AddChannel(std::string(channel::kTenantPasswordPolicy),
             NewRequestManager(abort_, std::string(channel::kTenantPasswordPolicy), conversation_,
                               flags_));
  Signal queued;
  conversation_.on_buffer = [&] { queued.Fire(); };
  Result<Answer> answer = ErrInternalError();
  std::jthread asker([&] {
    answer =
        Request(channel::kTenantPasswordPolicy, "", protocol::TenantPasswordPolicy{}, kLongWait);
  });
  queued.WaitFor(kNoLimit);
  Done(channel::kTenantPasswordPolicy, "", kPolicy);
  asker.join();

  ASSERT_TRUE(answer.ok()) << answer.error().Message();
  ASSERT_NE(answer->As<protocol::TenantPasswordPolicyMessage>(), nullptr);
  EXPECT_EQ(*answer->As<protocol::TenantPasswordPolicyMessage>(), kPolicy);
  EXPECT_EQ(conversation_.Sent(), std::vector<std::string>{"tenantPasswordPolicy {}"});
  EXPECT_EQ(Request(channel::kCommandList, "", protocol::TenantPasswordPolicy{}, kLongWait).error(),
            ErrUnknownChannel());
}

}  // namespace
}  // namespace channel_manager
}  // namespace corvqxia
