// Fifty sign-in clients at once against the pipe server, each signed in from the local stores
// over its own connection: every one is served while all are connected, and once they have gone
// the server has no worker left.

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "lib/protocol/codec.h"
#include "tests/fixtures/offline_signin.h"
#include "tests/support/child_process.h"
#include "tests/support/thread_count.h"
#include "tools/signin/signin_client.h"

namespace corvqxia::service {
namespace {

using namespace std::chrono_literals;
using fixtures::OfflineSigninServer;

constexpr int kClients = 50;

struct Whoami {
  std::int64_t Index = -1;

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("index", &Whoami::Index));
  }
};

// Connects, waits for every other client to have connected, signs in and asks "whoami"; keeps the
// connection until every client has had its answer. False when anything failed.
bool SignInTogether(int index, std::barrier<>& connected, std::barrier<>& answered) {
  Result<std::unique_ptr<tools::signin::SigninClient>> client =
      tools::signin::SigninClient::Connect();
  connected.arrive_and_wait();
  bool ok = client.ok();
  if (ok) {
    Result<tools::signin::Answer<tools::signin::SignedIn>> signed_in = (*client)->Authenticate(
        OfflineSigninServer::Username(index), OfflineSigninServer::kPassword);
    ok = signed_in.ok() && signed_in->ok();
  }
  if (ok) {
    Result<tools::signin::Answer<Whoami>> answer = (*client)->Call<Whoami>("whoami", Whoami{index});
    ok = answer.ok() && answer->ok() && answer->result->Index == index;
  }
  answered.arrive_and_wait();
  return ok;
}

TEST(IpcLoadTest, FiftyClientsSignInAtOnceAndLeaveNoWorkerBehind) {
  OfflineSigninServer server(kClients);
  // The server's accept loop runs: any runtime helper thread has started before this count.
  const int idle = testing::ThreadCount();

  std::barrier<> connected(kClients);
  std::barrier<> answered(kClients);
  std::atomic<int> served = 0;
  std::vector<std::thread> clients;
  for (int index = 0; index < kClients; ++index) {
    clients.emplace_back([&, index] {
      if (SignInTogether(index, connected, answered)) ++served;
    });
  }
  for (std::thread& client : clients) client.join();

  EXPECT_EQ(served, kClients);
  // Each worker ends when its client has gone.
  EXPECT_TRUE(testing::WaitUntil([&] { return testing::ThreadCount() == idle; }, 10s))
      << testing::ThreadCount() << " threads, " << idle << " when idle";
}

}  // namespace
}  // namespace corvqxia::service
