#pragma once

// What the cloud keeps per tenant, in the state folder's tenants.json (mode 0600: it holds private
// keys): the tenant's RSA key pair, whose public half the devices ask for and the sign-in client
// encrypts with, and the tenant's password policy. Every method may be called from any thread.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "lib/protocol/tenant.h"
#include "lib/utils/error.h"
#include "lib/utils/mutex.h"
#include "lib/utils/thread_annotations.h"

namespace corvqxia::tools::cloud {

inline constexpr char kTenantsFile[] = "tenants.json";
inline constexpr unsigned kTenantKeyBits = 2048;
// The password policy of a tenant that has none set.
inline constexpr std::int64_t kDefaultMinPasswordLen = 8;
inline constexpr std::int64_t kDefaultPasswordPolicy = 0;

// "invalid policy": a password policy with a negative value.
const Error& ErrInvalidPolicy();

// A tenant as tenants.json stores it.
struct TenantRecord : protocol::TenantPasswordPolicyMessage {
  std::string Tenant;
  std::string PrivateKey;  // Base64 of the PKCS#1 DER RSAPrivateKey; empty until first needed
  std::string PublicKey;   // PEM SubjectPublicKeyInfo of the same key

  static constexpr auto JsonFields() {
    return std::tuple_cat(protocol::Fields(protocol::Field("tenant", &TenantRecord::Tenant)),
                          protocol::TenantPasswordPolicyMessage::JsonFields(),
                          protocol::Fields(protocol::Field("privateKey", &TenantRecord::PrivateKey),
                                           protocol::Field("publicKey", &TenantRecord::PublicKey)));
  }
};

class TenantDirectory {
 public:
  // The tenants of `state_dir`, loaded from its tenants.json when there is one; refuses a file
  // whose key pairs do not parse or do not belong together.
  static Result<std::unique_ptr<TenantDirectory>> Open(const std::string& state_dir);

  // The tenant's public key (PEM), its key pair made and stored on first need.
  Result<std::string> PublicKey(std::string_view tenant);

  // The tenant's password policy: the defaults above until one is set.
  protocol::TenantPasswordPolicyMessage PasswordPolicy(std::string_view tenant) const;
  Error SetPasswordPolicy(std::string_view tenant,
                          const protocol::TenantPasswordPolicyMessage& policy);

 private:
  explicit TenantDirectory(std::string file) : file_(std::move(file)) {}
  // Stores `record` in memory and in the file; nothing changes when the file cannot be written.
  Error store(TenantRecord record) REQUIRES(mutex_);

  const std::string file_;
  mutable Mutex mutex_;
  std::map<std::string, TenantRecord, std::less<>> tenants_ GUARDED_BY(mutex_);
};

}  // namespace corvqxia::tools::cloud
