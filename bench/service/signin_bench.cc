// One sign-in from the local stores through the agent's pipe, as when the cloud cannot be
// reached: the client connects over the real socket and runs the four-step SRP handshake, and the
// agent answers from random.db and verifier.db (1,000 users) under DBCritical. Its floor, measured
// in the same run, is the work that no pipe can spare: the client's x derived from the password
// and its side of the exchange, the server's side, and the fallback's two store reads under the
// same lock, all in one thread without framing, JSON or socket. ratio = sign-in / floor (the goal
// is at most 1.3).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/ratio.h"
#include "lib/runtime/log.h"
#include "lib/runtime/system_lock.h"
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

// A sign-in of `username` through the pipe; false when it did not succeed.
bool SignInThroughThePipe(const std::string& username) {
  Result<std::unique_ptr<tools::signin::SigninClient>> client =
      tools::signin::SigninClient::Connect();
  if (!client.ok()) return false;
  Result<tools::signin::Answer<tools::signin::SignedIn>> signed_in =
      (*client)->Authenticate(username, OfflineSigninServer::kPassword);
  return signed_in.ok() && signed_in->ok();
}

// The floor: the stores read as the fallback reads them, and both sides of the exchange.
bool SignInInProcess(OfflineSigninServer& server, const std::string& username,
                     const srp::Number& k) {
  Result<user::UserCtx> user = [&]() -> Result<user::UserCtx> {
    const runtime::CriticalSection critical({{server.dbCritical(), "db.DBCritical"}},
                                            std::chrono::seconds(5), runtime::Log());
    ASSIGN_OR_RETURN(const db::RandomDbUserCtx stored, server.randomDb().GetUser("", username));
    return server.verifierDb().GetByUserID(stored.UserID);
  }();
  if (!user.ok()) return false;
  ipc::authResponse auth;
  auth.Success = true;
  auth.Salt = srp::NumberFromString(user->SrpSalt).Bytes();
  auth.UserID = user->UserID;
  auth.HashType = user->HashType;
  auth.HashMeta = user->HashMeta;
  Result<tools::signin::ClientHandshake> client =
      tools::signin::ClientHandshake::Begin(auth, OfflineSigninServer::kPassword);
  if (!client.ok()) return false;
  Result<srp::SRP> made = srp::NewSRPServer(srp::FindGroup(srp::kGroup2048),
                                            srp::NumberFromString(user->SrpVerifier), k);
  if (!made.ok() || !made->SetOthersPublic(srp::Number::FromBytes(client->A())).ok()) {
    return false;
  }
  Result<std::vector<std::uint8_t>> proof = client->Prove(made->EphemeralPublic().Bytes());
  return proof.ok() && made->Key().ok() && made->M(*auth.Salt, auth.UserID).ok() &&
         made->GoodClientProof(*proof);
}

void BM_OfflineSignInThroughThePipe(benchmark::State& state) {
  OfflineSigninServer server(kUsers);
  const srp::Number k = *srp::Multiplier(*srp::FindGroup(srp::kGroup2048));
  Clock::duration piped{};
  Clock::duration floor{};
  int next = 0;
  for (auto _ : state) {
    const std::string username = OfflineSigninServer::Username(next);
    next = (next + 1) % kUsers;
    Clock::time_point start = Clock::now();
    const bool signed_in = SignInThroughThePipe(username);
    piped += Clock::now() - start;
    start = Clock::now();
    const bool floor_signed_in = SignInInProcess(server, username, k);
    floor += Clock::now() - start;
    if (!signed_in || !floor_signed_in) state.SkipWithError("sign-in failed");
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["pipe_us"] = bench::Microseconds(piped) / iterations;
  state.counters["floor_us"] = bench::Microseconds(floor) / iterations;
  bench::ReportRatio(state, bench::Microseconds(piped) / bench::Microseconds(floor));
}
BENCHMARK(BM_OfflineSignInThroughThePipe)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvqxia::service
