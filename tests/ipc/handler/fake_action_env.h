#pragma once

// Stand-ins for everything the sign-in actions work on, with what they were asked recorded.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/ipc/handler/env.h"
#include "tests/support/fake_conversation.h"

namespace corvqxia::ipc::testing {

// The reply of an action that failed with `code` and `reason`.
inline std::string ErrorReply(int code, const std::string& reason) {
  return R"({"success":false,"data":{"code":)" + std::to_string(code) + R"(,"reason":")" + reason +
         R"("}})";
}

// Answers every login request with `user`, or with `failure` when it is set.
class FakeLogins : public login_manager::ILoginManager {
 public:
  void Done(const user::UserCtx& /*user*/, bool /*forbidden*/) override {}
  Result<user::UserCtx> Request(const std::string& username, Duration /*limit*/) override {
    asked.push_back(username);
    if (failure) return failure;
    return user;
  }

  user::UserCtx user;
  Error failure;
  std::vector<std::string> asked;
};

class FakeActionWorld {
 public:
  FakeActionWorld() {
    EXPECT_TRUE(randomDb.InitWithPath(":memory:").ok());
    flags.Set({runtime::kConversationOnlineFlag, runtime::kVerifierReadyFlag});
  }

  ActionEnv Env() {
    return ActionEnv{
        .flags = flags,
        .abort = abort,
        .request =
            [this](std::string_view channel, const std::string& key,
                   const channel_manager::Payload& payload, Duration timeout) {
              EXPECT_EQ(timeout, std::chrono::seconds(10));
              std::lock_guard guard(mutex);
              cloudAsked.push_back(std::string(channel) + " " + key + " " +
                                   payload.Encode().value());
              return cloudAnswer;
            },
        .conversation = conversation,
        .closeConnection =
            [this] {
              ++closes;
              if (onClose) onClose();
            },
        .logins = logins,
        .loginTimeout = [] { return Duration(std::chrono::seconds(5)); },
        .randomDb = randomDb,
        .verifierDb = [this] { return verifierDb; },
        .masterDecrypt = [this](std::span<const std::uint8_t> sealed)
            -> Result<std::unique_ptr<crypto::Protector>> {
          std::lock_guard guard(mutex);
          ++decrypts;
          if (decryptFailure) return decryptFailure;
          // The stand-in "encryption" is the identity.
          std::vector<std::uint8_t> plain(sealed.begin(), sealed.end());
          auto key = std::make_unique<crypto::Protector>();
          if (Error error = key->Set(plain)) return error;
          return key;
        },
        .masterKeyReady = [this] { return masterKeyReady; },
        .tenantPublicKey = [this] { return tenantKey; },
        .notifyError = [this] { ++errorsNotified; },
        .addActivity =
            [this](int level, Clock::TimePoint time, const std::string& actor,
                   const std::string& event, const std::vector<std::string>& args) {
              activities.push_back(fmt::format("{} {} {} {} {}", level,
                                               Clock::TimePoint::clock::to_time_t(time), actor,
                                               event, fmt::join(args, ",")));
            },
        // Nothing is waited for: what a test expects to arrive is there before the wait.
        .tenantKeyLimit = Duration::zero(),
        .connectionSwitchLimit = switchLimit,
        // A pause is recorded, lets onSleep change the world, and ends at once.
        .sleep =
            [this](const Context& abort, Duration delay) {
              sleeps.push_back(delay);
              if (onSleep) onSleep();
              return abort.Cancelled();
            },
    };
  }

  std::mutex mutex;
  runtime::FlagWatcher flags;
  Context abort;
  corvqxia::testing::FakeConversation conversation;
  FakeLogins logins;
  db::randomDb randomDb;
  std::shared_ptr<db::verifierDb> verifierDb;
  Result<channel_manager::Answer> cloudAnswer = channel_manager::ErrRequestTimeout();
  std::vector<std::string> cloudAsked;
  std::function<void()> onClose;
  int closes = 0;
  std::vector<Duration> sleeps;
  // How long the connection switch waits: long enough for a flag another thread changes.
  Duration switchLimit = std::chrono::seconds(30);
  std::function<void()> onSleep;
  int decrypts = 0;
  Error decryptFailure;
  bool masterKeyReady = false;
  std::string tenantKey;
  int errorsNotified = 0;
  std::vector<std::string> activities;
};

}  // namespace corvqxia::ipc::testing
