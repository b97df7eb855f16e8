// The server side of one SRP-6a exchange over the 2048-bit group (draw b and make B, take A, u, S,
// K, M and the check of the client's proof) against its floor measured in the same run: three
// bare constant-time exponentiations of the same sizes (g^b, v^u and (A*v^u)^b: a 2048-bit
// modulus, 256-bit exponents) over a Montgomery context made once. ratio = server time / floor
// (the goal is at most 1.3). The client's side, which makes A and the proof the server checks,
// is not timed.

#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/support/ratio.h"
#include "lib/srp/group.h"
#include "lib/srp/hash.h"
#include "lib/srp/number.h"
#include "lib/srp/srp.h"

namespace corvqxia::srp {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kIdentity[] = "7f3c2a9e-0b1d-4c55-9e21-5d6a8f0c1b22";

Number RandomSecret() {
  std::vector<std::uint8_t> bytes(kMinExponentSize);
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) std::abort();
  Number secret = Number::FromBytes(bytes);
  secret.SetSecret();
  return secret;
}

// What the client sends: A, and its proof H(A || M || K) once it has B.
struct ClientSide {
  SRP srp;
  std::vector<std::uint8_t> proof;
};

ClientSide Client(const Group* group, const Number& x, const Number& k) {
  return {*NewSRPClient(group, x, k), {}};
}

bool Prove(ClientSide& client, const Number& b_public, std::span<const std::uint8_t> salt) {
  if (client.srp.SetOthersPublic(b_public)) return false;
  const Result<std::span<const std::uint8_t>> key = client.srp.Key();
  if (!key.ok()) return false;
  const Result<std::span<const std::uint8_t>> m = client.srp.M(salt, kIdentity);
  if (!m.ok()) return false;
  Result<std::vector<std::uint8_t>> proof =
      Hasher().Add(client.srp.EphemeralPublic()).Add(*m).Add(*key).Finish();
  if (!proof.ok()) return false;
  client.proof = *std::move(proof);
  return true;
}

void BM_ServerHandshake2048(benchmark::State& state) {
  const Group* group = FindGroup(kGroup2048);
  const Number k = *Multiplier(*group);
  const Number x = RandomSecret();
  const Number v = *ModExp(*group, group->g, x);
  const std::vector<std::uint8_t> salt(16, 0x5A);
  BN_CTX* ctx = BN_CTX_new();
  const Number base = *ModExp(*group, group->g, RandomSecret());  // a 2048-bit base, as A*v^u
  const Number exponent = RandomSecret();
  Number result;
  Clock::duration server{};
  Clock::duration floor{};

  for (auto _ : state) {
    ClientSide client = Client(group, x, k);
    // The server: B, then the client's A, K, M and the proof, as one handshake computes them.
    Clock::time_point start = Clock::now();
    Result<SRP> made = NewSRPServer(group, v, k);
    SRP& srp = *made;
    const bool took_a = srp.SetOthersPublic(client.srp.EphemeralPublic()).ok();
    const bool keyed = srp.Key().ok();
    server += Clock::now() - start;
    // The client's part, not timed.
    const bool proved = Prove(client, srp.EphemeralPublic(), salt);
    start = Clock::now();
    const bool has_m = srp.M(salt, kIdentity).ok();
    const bool good = srp.GoodClientProof(client.proof);
    server += Clock::now() - start;
    if (!took_a || !keyed || !proved || !has_m || !good) state.SkipWithError("handshake failed");

    start = Clock::now();
    for (const BIGNUM* b : {group->g.get(), v.get(), base.get()}) {
      BN_mod_exp_mont_consttime(result.get(), b, exponent.get(), group->n.get(), ctx,
                                group->mont.get());
      benchmark::DoNotOptimize(result.get());
    }
    floor += Clock::now() - start;
  }
  BN_CTX_free(ctx);
  const double iterations = static_cast<double>(state.iterations());
  state.counters["server_us"] = bench::Microseconds(server) / iterations;
  state.counters["three_exp_us"] = bench::Microseconds(floor) / iterations;
  bench::ReportRatio(state, bench::Microseconds(server) / bench::Microseconds(floor));
}
BENCHMARK(BM_ServerHandshake2048)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvqxia::srp
