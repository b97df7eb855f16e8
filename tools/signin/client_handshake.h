#pragma once

// The sign-in client's side of the pipe's SRP handshake: x derived from the password with the
// parameters the agent hands over in step 1, the client's A, its proof H(A || M || K) for the
// agent's B, and the check of the agent's M. The SRP engine's client role reveals its proof only
// after the server's was accepted, while on this pipe the client proves first, so the proof is
// computed here from the engine's A, M and K.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/ipc/handshake_records.h"
#include "lib/srp/srp.h"
#include "lib/utils/error.h"

namespace corvqxia::tools::signin {

class ClientHandshake {
 public:
  // The exchange for the user of step 1's successful reply `auth`, with `password`. Fails for a
  // hash the client does not know and when the engine fails.
  static Result<ClientHandshake> Begin(const ipc::authResponse& auth, std::string_view password,
                                       const srp::RandomSource& random = srp::SystemRandom);

  // A, for step 2.
  std::vector<std::uint8_t> A() const { return srp_->EphemeralPublic().Bytes(); }

  // The proof H(A || M || K) for the agent's `b`, for step 3; the agent's B is refused as the
  // engine refuses it.
  Result<std::vector<std::uint8_t>> Prove(std::span<const std::uint8_t> b);

  // Whether the agent's M of step 3 is the one this side computed (in constant time); false before
  // Prove.
  bool Accepts(std::span<const std::uint8_t> server_m) const;

  // K, the key that encrypts the connection once the handshake has succeeded; valid while this
  // object lives. Only after Prove.
  Result<std::span<const std::uint8_t>> Key() { return srp_->Key(); }

  const std::string& user_id() const { return user_id_; }

 private:
  ClientHandshake(std::unique_ptr<srp::SRP> srp, std::vector<std::uint8_t> salt,
                  std::string user_id)
      : srp_(std::move(srp)), salt_(std::move(salt)), user_id_(std::move(user_id)) {}

  std::unique_ptr<srp::SRP> srp_;
  std::vector<std::uint8_t> salt_;
  std::string user_id_;
  std::vector<std::uint8_t> m_;  // empty before Prove
};

}  // namespace corvqxia::tools::signin
