#include "lib/login_manager/login_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/fake_conversation.h"
#include "tests/support/log_capture.h"

namespace corvqxia {

// Failed expectations print errors as their messages.
void PrintTo(const Error& error, std::ostream* out) { *out << fmt::format("{}", error); }

namespace login_manager {
namespace {

using namespace std::chrono_literals;

// Long enough never to be reached by a passing test.
constexpr Duration kLongWait = 10s;
// The limit of a wait that a test lets pass.
constexpr Duration kShortWait = 20ms;

constexpr char kQuestionForAlice[] =
    R"(user {"users":[{"id":"alice","version":0}],"idType":"Username"})";

using testing::FakeConversation;

// A full record, as a licensed user's answer carries it.
UserCtx Alice() {
  UserCtx alice;
  alice.UserID = "u1";
  alice.Username = "alice";
  alice.DisplayName = "Alice A";
  alice.SrpVerifier = "0a";
  alice.SrpSalt = "1b";
  alice.UserStatus = user::kStatusActive;
  alice.UID = 1001;
  alice.Privilege = user::kPrivilegeGeneral;
  alice.Version = 3;
  return alice;
}

// A record holding only the name, as a user not found, forbidden or unlicensed is reported.
UserCtx OnlyNamed(std::string name) {
  UserCtx user;
  user.Username = std::move(name);
  return user;
}

class LoginManagerTest : public ::testing::Test {
 protected:
  LoginManagerTest() { flags_.Set({runtime::kConversationOnlineFlag}); }

  testing::TempMachineRoot machine_;
  testing::LogCapture log_{machine_, "lib_login_manager=5\n"};
  runtime::FlagWatcher flags_;
  FakeConversation conversation_;
  std::atomic<int> closes_ = 0;
  loginManager manager_{conversation_, flags_, [this] { ++closes_; }};
};

TEST_F(LoginManagerTest, OfflineFailsAtOnceAndQueuesNothing) {
  flags_.Unset({runtime::kConversationOnlineFlag});

  Result<UserCtx> result = manager_.Request("alice", kLongWait);

  EXPECT_EQ(result.error(), ErrLoginRequestTimeout());
  EXPECT_TRUE(conversation_.Sent().empty());
  EXPECT_EQ(manager_.Pending(), 0u);
  EXPECT_EQ(closes_, 0);
}

TEST_F(LoginManagerTest, AnAnswerEndsTheWaitWithTheUserOrForbidden) {
  struct Case {
    const char* name;
    UserCtx answer;
    bool forbidden;
    Result<UserCtx> expected;
  };
  const Case cases[] = {
      {"allowed", Alice(), false, Alice()},
      {"forbidden", OnlyNamed("alice"), true, ErrUserForbidden()},
      {"not found, answered under another case", OnlyNamed("ALICE"), true, ErrUserForbidden()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    conversation_.on_buffer = [&] { manager_.Done(c.answer, c.forbidden); };

    Result<UserCtx> result = manager_.Request("alice", kLongWait);

    ASSERT_EQ(result.ok(), c.expected.ok()) << result.error().Message();
    if (result.ok()) {
      EXPECT_EQ(*result, *c.expected);
    } else {
      EXPECT_EQ(result.error(), c.expected.error());
    }
    EXPECT_EQ(conversation_.Sent().back(), kQuestionForAlice);
    EXPECT_EQ(manager_.Pending(), 0u);
  }
  EXPECT_EQ(closes_, 0);  // an answered wait keeps the connection
  EXPECT_EQ(log_.Count("debug", "loginManager newRequest alice"), 3u);
  EXPECT_EQ(log_.Count("debug", "loginManager wait alice done"), 3u);
}

TEST_F(LoginManagerTest, OneAnswerWakesTheWaitersOfEveryFormOfTheName) {
  std::latch queued(3);
  conversation_.on_buffer = [&] { queued.count_down(); };
  const std::vector<std::string> names = {"Alice", "alice", "bob"};
  std::vector<Result<UserCtx>> results(names.size(), ErrInternalError());
  std::vector<std::jthread> waiters;
  for (std::size_t i = 0; i < names.size(); ++i) {
    waiters.emplace_back([&, i] { results[i] = manager_.Request(names[i], kLongWait); });
  }
  queued.wait();

  manager_.Done(Alice(), false);
  waiters[0].join();
  waiters[1].join();
  for (int i : {0, 1}) {
    ASSERT_TRUE(results[i].ok()) << names[i] << ": " << results[i].error().Message();
    EXPECT_EQ(*results[i], Alice());
  }
  EXPECT_EQ(manager_.Pending(), 1u);  // bob still waits

  manager_.Done(OnlyNamed("bob"), true);
  waiters[2].join();
  EXPECT_EQ(results[2].error(), ErrUserForbidden());
  EXPECT_EQ(manager_.Pending(), 0u);
  EXPECT_EQ(closes_, 0);
}

TEST_F(LoginManagerTest, ATimeOutClosesTheConnectionAndALateAnswerChangesNothing) {
  Result<UserCtx> result = manager_.Request("alice", kShortWait);
  EXPECT_EQ(result.error(), ErrLoginRequestTimeout());
  EXPECT_EQ(closes_, 1);
  EXPECT_TRUE(log_.Logged("debug", "loginManager wait alice timeout"));
  EXPECT_EQ(manager_.Pending(), 0u);

  manager_.Done(Alice(), false);  // nobody waits any more

  EXPECT_EQ(manager_.Pending(), 0u);
  // The late answer is not kept for the next sign-in, which asks again and waits for its own.
  conversation_.on_buffer = [&] { manager_.Done(OnlyNamed("alice"), true); };
  EXPECT_EQ(manager_.Request("alice", kLongWait).error(), ErrUserForbidden());
  EXPECT_EQ(conversation_.Sent(), (std::vector<std::string>{kQuestionForAlice, kQuestionForAlice}));
  EXPECT_EQ(closes_, 1);
}

TEST_F(LoginManagerTest, AFailureToQueueIsATimeOutOnlyWhenNothingCouldBeSent) {
  struct Case {
    const char* name;
    Error failure;
    const Error& expected;
  };
  const Case cases[] = {
      {"outgoing slot full",
       Error::Wrap("queue the message", channel_manager::ErrWebsocketTimeout()),
       ErrLoginRequestTimeout()},
      {"conversation ended", channel_manager::ErrConversationEnded(), ErrLoginRequestTimeout()},
      {"encoding failed", Error::New("fail to dump message: bad"), ErrInternalError()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    conversation_.result = c.failure;

    Result<UserCtx> result = manager_.Request("alice", kLongWait);

    EXPECT_EQ(result.error(), c.expected);
    EXPECT_EQ(manager_.Pending(), 0u);
  }
  EXPECT_EQ(closes_, 0);
  EXPECT_EQ(log_.Count("error", "failed to buffer response fail to dump message: bad"), 1u);
  EXPECT_EQ(log_.Count("error", "failed to buffer response queue the message (websocket timeout)"),
            0u);
}

}  // namespace
}  // namespace login_manager
}  // namespace corvqxia
