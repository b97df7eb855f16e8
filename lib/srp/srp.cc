#include "lib/srp/srp.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <new>
#include <string>
#include <utility>

#include "lib/srp/hash.h"

namespace corvqxia::srp {
namespace {

// The failure of an OpenSSL arithmetic call, which fails only when memory runs out.
Error Check(int result, const char* operation) {
  if (result == 1) return Error();
  ERR_clear_error();
  return Error::New(std::string(operation) + " failed");
}

std::span<const std::uint8_t> View(const std::vector<std::uint8_t>& bytes) { return bytes; }

void Wipe(std::vector<std::uint8_t>& bytes) {
  OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

}  // namespace

Error SystemRandom(std::span<std::uint8_t> out) {
  if (out.size() > INT_MAX || RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    ERR_clear_error();
    return Error::New("RAND_bytes failed");
  }
  return Error();
}

SRP::SRP(Role role, const Group* group)
    : group(group), isServer(role == Role::kServer), ctx_(BN_CTX_new()) {
  if (!ctx_) throw std::bad_alloc();
}

SRP::~SRP() { OPENSSL_cleanse(key.data(), key.size()); }

Result<SRP> SRP::New(Role role, const Group* group, const Number& secret, const Number& k,
                     const RandomSource& random) {
  SRP srp(role, group);
  Number& stored = srp.isServer ? srp.v : srp.x;
  stored = secret;
  stored.SetSecret();
  srp.k = k;
  RETURN_IF_ERROR(srp.generateMySecret(random));
  RETURN_IF_ERROR(srp.isServer ? srp.makeB(random) : srp.makeA(random));
  return srp;
}

Result<SRP> NewSRPServer(const Group* group, const Number& v, const Number& k,
                         const RandomSource& random) {
  return SRP::New(SRP::Role::kServer, group, v, k, random);
}

Result<SRP> NewSRPClient(const Group* group, const Number& x, const Number& k,
                         const RandomSource& random) {
  return SRP::New(SRP::Role::kClient, group, x, k, random);
}

Error SRP::generateMySecret(const RandomSource& random) {
  std::vector<std::uint8_t> bytes(
      std::max(group == nullptr ? 0 : group->ExponentSize, kMinExponentSize));
  Error error = random(bytes);
  if (!error) {
    ephemeralPrivate = Number::FromBytes(bytes);
    ephemeralPrivate.SetSecret();
  }
  Wipe(bytes);
  if (error) return Error::Prefix("Failed to get random bytes", error);
  return Error();
}

Error SRP::makeB(const RandomSource& random) {
  if (group == nullptr) return Error::New("group not set");
  if (v.IsZero()) return Error::New("v must be known before B can be calculated");
  if (group->n.IsZero()) return Error::New("something is wrong if modulus is zero");
  if (ephemeralPrivate.IsZero()) RETURN_IF_ERROR(generateMySecret(random));
  Number kv;
  RETURN_IF_ERROR(
      Check(BN_mod_mul(kv.get(), k.get(), v.get(), group->n.get(), ctx_.get()), "BN_mod_mul"));
  ASSIGN_OR_RETURN(const Number power, ModExp(*group, group->g, ephemeralPrivate, ctx_.get()));
  return Check(
      BN_mod_add(ephemeralPublicB.get(), kv.get(), power.get(), group->n.get(), ctx_.get()),
      "BN_mod_add");
}

Error SRP::makeA(const RandomSource& random) {
  if (group == nullptr) return Error::New("group not set");
  if (ephemeralPrivate.IsZero()) RETURN_IF_ERROR(generateMySecret(random));
  ASSIGN_OR_RETURN(ephemeralPublicA, ModExp(*group, group->g, ephemeralPrivate, ctx_.get()));
  return Error();
}

const Number& SRP::EphemeralPublic() const {
  return isServer ? ephemeralPublicB : ephemeralPublicA;
}

bool SRP::IsPublicValid(const Number& value) const {
  if (group == nullptr || group->g.IsZero() || group->n.IsZero()) return false;
  Number remainder;
  Number divisor;
  if (BN_nnmod(remainder.get(), value.get(), group->n.get(), ctx_.get()) != 1 ||
      remainder.IsZero()) {
    return false;
  }
  return group->nIsPrime || (BN_gcd(divisor.get(), value.get(), group->n.get(), ctx_.get()) == 1 &&
                             BN_is_one(divisor.get()));
}

Error SRP::SetOthersPublic(const Number& value) {
  if (!IsPublicValid(value)) {
    ERR_clear_error();
    badState = true;
    Wipe(key);
    return Error::New("invalid public exponent");
  }
  (isServer ? ephemeralPublicA : ephemeralPublicB) = value;
  return Error();
}

Error SRP::calculateU() {
  if (!IsPublicValid(ephemeralPublicA) || !IsPublicValid(ephemeralPublicB)) {
    u = Number();
    return Error::New("both A and B must be known to calculate u");
  }
  ASSIGN_OR_RETURN(const std::vector<std::uint8_t> digest,
                   Hasher().Add(ephemeralPublicA).Add(ephemeralPublicB).Finish());
  u = Number::FromBytes(digest);
  if (u.IsZero()) return Error::New("u == 0, which is a bad thing");
  return Error();
}

bool SRP::isUValid() {
  if (badState) {
    u = Number();
    return false;
  }
  return !u.IsZero();
}

Result<Number> SRP::premasterSecret() {
  const BIGNUM* n = group->n.get();
  BN_CTX* ctx = ctx_.get();
  if (isServer) {
    if (v.IsZero() || ephemeralPublicA.IsZero()) {
      return Error::New("not enough is known to create Key");
    }
    // S = (A * v^u)^b mod N
    ASSIGN_OR_RETURN(Number base, ModExp(*group, v, u, ctx));
    base.SetSecret();
    RETURN_IF_ERROR(
        Check(BN_mod_mul(base.get(), ephemeralPublicA.get(), base.get(), n, ctx), "BN_mod_mul"));
    return ModExp(*group, base, ephemeralPrivate, ctx);
  }
  if (ephemeralPublicB.IsZero() || k.IsZero() || x.IsZero()) {
    return Error::New("not enough is known to create Key");
  }
  // S = (B - k * g^x mod N)^(a + u * x) mod N
  ASSIGN_OR_RETURN(Number base, ModExp(*group, group->g, x, ctx));
  base.SetSecret();
  RETURN_IF_ERROR(Check(BN_mod_mul(base.get(), k.get(), base.get(), n, ctx), "BN_mod_mul"));
  RETURN_IF_ERROR(
      Check(BN_mod_sub(base.get(), ephemeralPublicB.get(), base.get(), n, ctx), "BN_mod_sub"));
  Number exponent;
  exponent.SetSecret();
  RETURN_IF_ERROR(Check(BN_mul(exponent.get(), u.get(), x.get(), ctx), "BN_mul"));
  RETURN_IF_ERROR(Check(BN_add(exponent.get(), exponent.get(), ephemeralPrivate.get()), "BN_add"));
  return ModExp(*group, base, exponent, ctx);
}

Result<std::span<const std::uint8_t>> SRP::Key() {
  if (!key.empty()) return View(key);
  if (badState) return Error::New("we've got bad data");
  if (group == nullptr) return Error::New("group not set");
  if (group->n.IsZero()) return Error::New("group has 0 modulus");
  if (!isUValid()) {
    if (Error error = calculateU()) return Error::Prefix("failed to calculate u", error);
  }
  if (ephemeralPrivate.IsZero()) {
    return Error::New("cannot make Key with my ephemeral secret");
  }
  ASSIGN_OR_RETURN(premasterKey, premasterSecret());
  premasterKey.SetSecret();
  ASSIGN_OR_RETURN(key, Hasher().Add(premasterKey).Finish());
  return View(key);
}

Result<std::span<const std::uint8_t>> SRP::M(std::span<const std::uint8_t> salt,
                                             std::string_view identity) {
  if (!m.empty()) return View(m);
  if (key.empty()) return Error::New("don't try to prove anything before you have the key");
  ASSIGN_OR_RETURN(std::vector<std::uint8_t> group_xor, Hasher().Add(group->n).Finish());
  ASSIGN_OR_RETURN(const std::vector<std::uint8_t> g_hash, Hasher().Add(group->g).Finish());
  for (std::size_t i = 0; i < group_xor.size(); ++i) group_xor[i] ^= g_hash[i];
  ASSIGN_OR_RETURN(const std::vector<std::uint8_t> group_hash, Hasher().Add(group_xor).Finish());
  ASSIGN_OR_RETURN(
      const std::vector<std::uint8_t> identity_hash,
      Hasher()
          .Add({reinterpret_cast<const std::uint8_t*>(identity.data()), identity.size()})
          .Finish());
  ASSIGN_OR_RETURN(m, Hasher()
                          .Add(group_hash)
                          .Add(identity_hash)
                          .Add(salt)
                          .Add(ephemeralPublicA)
                          .Add(ephemeralPublicB)
                          .Add(key)
                          .Finish());
  return View(m);
}

Result<std::span<const std::uint8_t>> SRP::ClientProof() {
  if (!isServer && !isServerProved) {
    return Error::New("don't construct client proof until server is proved");
  }
  if (!cProof.empty()) return View(cProof);
  if (ephemeralPublicA.IsZero() || m.empty() || key.empty()) {
    return Error::New("not enough pieces in place to construct client proof");
  }
  ASSIGN_OR_RETURN(cProof, Hasher().Add(ephemeralPublicA).Add(m).Add(key).Finish());
  return View(cProof);
}

bool SRP::GoodClientProof(std::span<const std::uint8_t> proof) {
  const Result<std::span<const std::uint8_t>> expected = ClientProof();
  return expected.ok() && proof.size() == expected->size() &&
         CRYPTO_memcmp(proof.data(), expected->data(), proof.size()) == 0;
}

}  // namespace corvqxia::srp
