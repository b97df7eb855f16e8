#pragma once

// SRP-6a with SHA-256 over the RFC 5054 groups: the state of one exchange, in either role. The
// agent plays the server; the client role states exactly what its peer computes.
//
// Every number enters a hash as its minimal unsigned big-endian bytes, except N and PAD(g) in the
// multiplier k (see Multiplier). With H = SHA-256 and || for concatenation:
//   server  B = (k*v + g^b) mod N                 client  A = g^a mod N
//           u = H(A || B)
//   server  S = (A * v^u)^b mod N                 client  S = (B - k*g^x)^(a + u*x) mod N
//           K = H(S)
//           M = H(H(H(N) XOR H(g)) || H(identity) || salt || A || B || K)
//           client proof = H(A || M || K)
// The group hash H(N) XOR H(g) is hashed once more: both sides compute it this way.
//
// An SRP belongs to one exchange and one thread. Secrets (a or b, x, S, K) are wiped when it
// dies; none is ever logged.

#include <openssl/bn.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "lib/srp/group.h"
#include "lib/srp/number.h"
#include "lib/utils/error.h"

namespace corvqxia::srp {

inline constexpr std::size_t kMinExponentSize = 32;

// Fills its argument with random bytes: the system's cryptographic source in the agent, a fixed
// secret in tests.
using RandomSource = std::function<Error(std::span<std::uint8_t>)>;

// OpenSSL's RAND_bytes.
Error SystemRandom(std::span<std::uint8_t> out);

class SRP {
 public:
  enum class Role { kClient, kServer };

  // The exchange in `role` over `group` (nullptr: none), with the server's verifier v or the
  // client's secret x as `secret`, and the multiplier `k`. Draws the ephemeral secret,
  // max(ExponentSize, 32) bytes from `random`, and computes B (server) or A (client). Fails with
  // "Failed to get random bytes: ..." when `random` fails, and with the refusals of B or A.
  static Result<SRP> New(Role role, const Group* group, const Number& secret, const Number& k,
                         const RandomSource& random = SystemRandom);

  SRP(SRP&&) noexcept = default;
  // Not assignable: a replaced exchange would leave its key unwiped.
  SRP& operator=(SRP&&) = delete;
  ~SRP();

  // B for the server, A for the client.
  const Number& EphemeralPublic() const;

  // Whether a peer's public value may be used: false without a group, with g = 0, when the value
  // mod N = 0 or when it and N have a common factor.
  bool IsPublicValid(const Number& value) const;

  // Stores the peer's A (server) or B (client). A refused value fails with "invalid public
  // exponent" and poisons the exchange: Key fails from then on.
  Error SetOthersPublic(const Number& value);

  // K = H(S), 32 bytes, computed once. Valid while this SRP lives.
  Result<std::span<const std::uint8_t>> Key();

  // The proof M over `salt` (raw bytes) and `identity` (UTF-8), computed once: a later call
  // returns the first result whatever it is given.
  Result<std::span<const std::uint8_t>> M(std::span<const std::uint8_t> salt,
                                          std::string_view identity);

  // H(A || M || K), computed once; the client may compute it only after the server's proof was
  // accepted.
  Result<std::span<const std::uint8_t>> ClientProof();

  // Server: whether `proof` is the client proof, compared in constant time.
  bool GoodClientProof(std::span<const std::uint8_t> proof);

 private:
  struct BnCtxFree {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
  };

  SRP(Role role, const Group* group);

  Error generateMySecret(const RandomSource& random);
  Error makeA(const RandomSource& random);
  Error makeB(const RandomSource& random);
  Error calculateU();
  bool isUValid();
  Result<Number> premasterSecret();

  const Group* group;
  Number ephemeralPrivate;
  Number ephemeralPublicA;
  Number ephemeralPublicB;
  Number x;
  Number v;
  Number u;
  Number k;
  Number premasterKey;
  std::vector<std::uint8_t> key;
  bool isServer;
  bool badState = false;
  bool isServerProved = false;
  std::vector<std::uint8_t> m;
  std::vector<std::uint8_t> cProof;
  std::unique_ptr<BN_CTX, BnCtxFree> ctx_;
};

// The server's exchange: SRP::New in the server role with the verifier `v`.
Result<SRP> NewSRPServer(const Group* group, const Number& v, const Number& k,
                         const RandomSource& random = SystemRandom);

// The client's exchange: SRP::New in the client role with the secret `x`.
Result<SRP> NewSRPClient(const Group* group, const Number& x, const Number& k,
                         const RandomSource& random = SystemRandom);

}  // namespace corvqxia::srp
