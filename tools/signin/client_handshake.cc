#include "tools/signin/client_handshake.h"

#include <openssl/crypto.h>

#include "lib/srp/group.h"
#include "lib/srp/hash.h"
#include "tools/user_password/user_password.h"

namespace corvqxia::tools::signin {

Result<ClientHandshake> ClientHandshake::Begin(const ipc::authResponse& auth,
                                               std::string_view password,
                                               const srp::RandomSource& random) {
  std::vector<std::uint8_t> salt = auth.Salt.value_or(std::vector<std::uint8_t>());
  ASSIGN_OR_RETURN(const user_password::HashMeta meta,
                   user_password::ParseHashMeta(auth.HashType, auth.HashMeta));
  ASSIGN_OR_RETURN(const crypto::SecretBytes x,
                   user_password::DeriveX(auth.UserID, password, salt, meta));
  const srp::Group* group = srp::FindGroup(srp::kGroup2048);
  ASSIGN_OR_RETURN(const srp::Number k, srp::Multiplier(*group));
  srp::Number secret = srp::Number::FromBytes(x);
  secret.SetSecret();
  ASSIGN_OR_RETURN(srp::SRP exchange, srp::NewSRPClient(group, secret, k, random));
  return ClientHandshake(std::make_unique<srp::SRP>(std::move(exchange)), std::move(salt),
                         auth.UserID);
}

Result<std::vector<std::uint8_t>> ClientHandshake::Prove(std::span<const std::uint8_t> b) {
  RETURN_IF_ERROR(srp_->SetOthersPublic(srp::Number::FromBytes(b)));
  ASSIGN_OR_RETURN(const std::span<const std::uint8_t> key, srp_->Key());
  ASSIGN_OR_RETURN(const std::span<const std::uint8_t> m, srp_->M(salt_, user_id_));
  m_.assign(m.begin(), m.end());
  return srp::Hasher().Add(srp_->EphemeralPublic()).Add(m).Add(key).Finish();
}

bool ClientHandshake::Accepts(std::span<const std::uint8_t> server_m) const {
  return !m_.empty() && server_m.size() == m_.size() &&
         CRYPTO_memcmp(server_m.data(), m_.data(), m_.size()) == 0;
}

}  // namespace corvqxia::tools::signin
