// One sign-in from the local stores through the agent's pipe, as when the cloud cannot be
// reached: the client connects over the real socket, runs the four-step SRP handshake (the agent
// answering from random.db and verifier.db, 1,000 users, under DBCritical) and asks for the
// device's random key. Its floors, measured in the same run: the client's side of SRP (x derived
// from the password, A, the proof), the server's side (B, K, M, the check of the proof), and six
// round trips of a 512-byte message over a Unix socket to a thread that echoes it. ratio =
// sign-in / sum of the floors (the goal is at most 1.3).

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/ratio.h"
#include "lib/ipc/handler/action_records.h"
#include "lib/srp/group.h"
#include "lib/srp/srp.h"
#include "tests/fixtures/offline_signin.h"
#include "tools/signin/client_handshake.h"
#include "tools/signin/signin_client.h"

namespace corvqxia::service {
namespace {

using Clock = std::chrono::steady_clock;
using fixtures::OfflineSigninServer;

constexpr int kUsers = 1000;
constexpr int kRoundTrips = 6;
constexpr std::size_t kMessageSize = 512;

// A sign-in of `username` through the pipe and the random key; false when either failed.
bool SignInThroughThePipe(const std::string& username) {
  Result<std::unique_ptr<tools::signin::SigninClient>> client =
      tools::signin::SigninClient::Connect();
  if (!client.ok()) return false;
  Result<tools::signin::Answer<tools::signin::SignedIn>> signed_in =
      (*client)->Authenticate(username, OfflineSigninServer::kPassword);
  if (!signed_in.ok() || !signed_in->ok()) return false;
  Result<tools::signin::Answer<ipc::KeyResult>> key =
      (*client)->Call<ipc::KeyResult>("get_random_key", ipc::GetRandomKeyRequest{username});
  return key.ok() && key->ok() && !key->result->Key.empty();
}

// What step 1 hands the client, and the verifier the server checks with.
struct StoredUser {
  ipc::authResponse auth;
  srp::Number verifier;
};

StoredUser Stored(OfflineSigninServer& server, const std::string& username) {
  StoredUser stored;
  Result<db::RandomDbUserCtx> row = server.randomDb().GetUser("", username);
  Result<user::UserCtx> user =
      row.ok() ? server.verifierDb().GetByUserID(row->UserID) : Result<user::UserCtx>(row.error());
  if (!user.ok()) return stored;
  stored.auth.Success = true;
  stored.auth.Salt = srp::NumberFromString(user->SrpSalt).Bytes();
  stored.auth.UserID = user->UserID;
  stored.auth.HashType = user->HashType;
  stored.auth.HashMeta = user->HashMeta;
  stored.verifier = srp::NumberFromString(user->SrpVerifier);
  return stored;
}

// The client's and the server's sides of one exchange, each timed into its own floor.
bool Exchange(const StoredUser& user, const srp::Number& k, Clock::duration& client_time,
              Clock::duration& server_time) {
  Clock::time_point start = Clock::now();
  Result<tools::signin::ClientHandshake> client =
      tools::signin::ClientHandshake::Begin(user.auth, OfflineSigninServer::kPassword);
  if (!client.ok()) return false;
  const std::vector<std::uint8_t> a = client->A();
  client_time += Clock::now() - start;

  start = Clock::now();
  Result<srp::SRP> server = srp::NewSRPServer(srp::FindGroup(srp::kGroup2048), user.verifier, k);
  if (!server.ok() || !server->SetOthersPublic(srp::Number::FromBytes(a)).ok()) return false;
  const std::vector<std::uint8_t> b = server->EphemeralPublic().Bytes();
  server_time += Clock::now() - start;

  start = Clock::now();
  Result<std::vector<std::uint8_t>> proof = client->Prove(b);
  client_time += Clock::now() - start;

  start = Clock::now();
  const bool good = proof.ok() && server->Key().ok() &&
                    server->M(*user.auth.Salt, user.auth.UserID).ok() &&
                    server->GoodClientProof(*proof);
  server_time += Clock::now() - start;
  return good;
}

// A Unix socket whose far end a thread echoes.
class EchoSocket {
 public:
  EchoSocket() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) std::abort();
    echo_ = std::thread([fd = fds_[1]] {
      std::vector<char> buffer(kMessageSize);
      for (;;) {
        const ssize_t count = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (count <= 0 || ::send(fd, buffer.data(), static_cast<std::size_t>(count), 0) != count) {
          return;
        }
      }
    });
  }
  ~EchoSocket() {
    ::shutdown(fds_[0], SHUT_RDWR);
    echo_.join();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

  // One message out and back; false when the socket failed.
  bool RoundTrip() {
    std::vector<char> message(kMessageSize, 'x');
    if (::send(fds_[0], message.data(), message.size(), 0) != static_cast<ssize_t>(kMessageSize)) {
      return false;
    }
    std::size_t received = 0;
    while (received < kMessageSize) {
      const ssize_t count = ::recv(fds_[0], message.data(), kMessageSize - received, 0);
      if (count <= 0) return false;
      received += static_cast<std::size_t>(count);
    }
    return true;
  }

 private:
  int fds_[2] = {-1, -1};
  std::thread echo_;
};

void BM_OfflineSignInThroughThePipe(benchmark::State& state) {
  OfflineSigninServer server(kUsers);
  EchoSocket echo;
  const srp::Number k = *srp::Multiplier(*srp::FindGroup(srp::kGroup2048));
  std::vector<StoredUser> users;
  for (int index = 0; index < kUsers; ++index) {
    users.push_back(Stored(server, OfflineSigninServer::Username(index)));
  }
  Clock::duration piped{};
  Clock::duration client_srp{};
  Clock::duration server_srp{};
  Clock::duration round_trips{};
  int next = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    bool ok = SignInThroughThePipe(OfflineSigninServer::Username(next));
    piped += Clock::now() - start;

    ok = Exchange(users[next], k, client_srp, server_srp) && ok;
    start = Clock::now();
    for (int trip = 0; trip < kRoundTrips; ++trip) ok = echo.RoundTrip() && ok;
    round_trips += Clock::now() - start;
    if (!ok) state.SkipWithError("sign-in failed");
    next = (next + 1) % kUsers;
  }
  const double iterations = static_cast<double>(state.iterations());
  const Clock::duration floors = client_srp + server_srp + round_trips;
  state.counters["pipe_us"] = bench::Microseconds(piped) / iterations;
  state.counters["client_srp_us"] = bench::Microseconds(client_srp) / iterations;
  state.counters["server_srp_us"] = bench::Microseconds(server_srp) / iterations;
  state.counters["round_trips_us"] = bench::Microseconds(round_trips) / iterations;
  bench::ReportRatio(state, bench::Microseconds(piped) / bench::Microseconds(floors));
}
BENCHMARK(BM_OfflineSignInThroughThePipe)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvqxia::service
