// Fifty sign-in clients at once against the agent's pipe, first with the development cloud
// answering every login request, then with the cloud stopped and the users signed in from the
// agent's local stores. Every client is signed in and given the device's random key; online, no
// login request waits past its limit (none falls back to the local stores); afterwards the agent
// has no more threads than before.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <barrier>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/ipc/handler/action_records.h"
#include "tests/e2e/deployment.h"
#include "tools/signin/signin_client.h"

namespace corvqxia::e2e {
namespace {

constexpr int kClients = 50;
constexpr char kPassword[] = "correct horse battery";

std::string Username(int index) { return "user-" + std::to_string(index); }

// Signs client `index` in once every client has connected, and asks for the random key; nothing
// when either failed.
std::optional<std::string> SignInAndGetTheKey(int index, std::barrier<>& connected) {
  Result<std::unique_ptr<tools::signin::SigninClient>> client =
      tools::signin::SigninClient::Connect();
  connected.arrive_and_wait();
  if (!client.ok()) return std::nullopt;
  Result<tools::signin::Answer<tools::signin::SignedIn>> signed_in =
      (*client)->Authenticate(Username(index), kPassword);
  if (!signed_in.ok() || !signed_in->ok()) return std::nullopt;
  Result<tools::signin::Answer<ipc::KeyResult>> key =
      (*client)->Call<ipc::KeyResult>("get_random_key", ipc::GetRandomKeyRequest{Username(index)});
  if (!key.ok() || !key->ok()) return std::nullopt;
  return key->result->Key;
}

// Whether the agent says its cloud conversation is online; nothing when it could not be asked.
std::optional<bool> AgentSaysOnline() {
  Result<std::unique_ptr<tools::signin::SigninClient>> client =
      tools::signin::SigninClient::Connect();
  if (!client.ok()) return std::nullopt;
  Result<tools::signin::Answer<ipc::ReadyResult>> ready =
      (*client)->Call<ipc::ReadyResult>("check_websocket_connected");
  if (!ready.ok() || !ready->ok()) return std::nullopt;
  return ready->result->Ready;
}

class SigninLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clients of this process find the agent's pipe under its machine root.
    ASSERT_EQ(::setenv("CORVQXIA_MACHINE_ROOT", deployment_.machine_root().c_str(), 1), 0);
    for (int index = 0; index < kClients; ++index) {
      deployment_.AddUser({{"id", "u-" + std::to_string(index)},
                           {"username", Username(index)},
                           {"password", kPassword}});
    }
    ASSERT_TRUE(deployment_.StartApproved()) << deployment_.AgentLog();
  }

  // Every client signed in at once and was given the same, non-empty key.
  void expectAllSignInTogether() {
    std::barrier<> connected(kClients);
    std::vector<std::optional<std::string>> keys(kClients);
    std::vector<std::thread> clients;
    for (int index = 0; index < kClients; ++index) {
      clients.emplace_back([&, index] { keys[index] = SignInAndGetTheKey(index, connected); });
    }
    for (std::thread& client : clients) client.join();
    for (int index = 0; index < kClients; ++index) {
      ASSERT_TRUE(keys[index].has_value()) << Username(index) << "\n" << deployment_.AgentLog();
      EXPECT_FALSE(keys[index]->empty());
      EXPECT_EQ(*keys[index], *keys[0]);
    }
  }

  // Waits until the agent has no more threads than `idle`.
  void expectBackToIdle(int idle) {
    int now = -1;
    EXPECT_TRUE(
        WaitUntil([&] { return (now = deployment_.AgentThreadCount()) <= idle; }, kSettleLimit))
        << now << " threads, " << idle << " before";
  }

  Deployment deployment_{"init", true, {"--password-iterations", "1000"}};
};

TEST_F(SigninLoadTest, FiftyClientsAtOnceSignInOnlineThenOfflineAndLeaveNoThreadBehind) {
  const int idle = deployment_.AgentThreadCount();
  expectAllSignInTogether();
  EXPECT_EQ(deployment_.AgentLogCount("fallback to get db user data"), 0);
  EXPECT_EQ(deployment_.AgentLogCount("login request failed"), 0);
  expectBackToIdle(idle);

  deployment_.StopCloud();
  ASSERT_TRUE(WaitUntil([] { return AgentSaysOnline() == false; }, kSettleLimit));
  expectAllSignInTogether();
  EXPECT_EQ(deployment_.AgentLogCount("fallback to get db user data"), kClients);
  expectBackToIdle(idle);
}

}  // namespace
}  // namespace corvqxia::e2e
