#include "tools/cloud/tenant_directory.h"

#include <vector>

#include "lib/crypto/rsa_key.h"
#include "lib/platform/file.h"
#include "lib/websocket/sign/sign.h"
#include "tools/cloud/state_file.h"
#include "tools/wss_server/rsa_public_key.h"

namespace corvqxia::tools::cloud {
namespace {

// tenants.json holds every tenant's private key.
constexpr int kTenantsFileMode = 0600;

// Whether the record's two keys parse and belong together: a signature made with the private key
// checks out under the public one.
Error CheckKeyPair(const TenantRecord& record) {
  constexpr std::string_view kProbe = "tenant key pair";
  const Result<wss::RsaPublicKey> public_key = wss::RsaPublicKey::FromPem(record.PublicKey);
  if (!public_key.ok()) return Error::Prefix("public key", public_key.error());
  const Result<std::string> signature =
      websocket::sign::RsaSignWithSha256(record.PrivateKey, kProbe);
  if (!signature.ok()) return Error::Prefix("private key", signature.error());
  if (!public_key->VerifySha256(kProbe, *signature)) {
    return Error::New("the private and the public key do not belong together");
  }
  return {};
}

TenantRecord NewRecord(std::string_view tenant) {
  TenantRecord record;
  record.Tenant = tenant;
  record.MinPasswordLen = kDefaultMinPasswordLen;
  record.PasswordPolicy = kDefaultPasswordPolicy;
  return record;
}

}  // namespace

const Error& ErrInvalidPolicy() {
  static const Error error = Error::New("invalid policy");
  return error;
}

Result<std::unique_ptr<TenantDirectory>> TenantDirectory::Open(const std::string& state_dir) {
  std::unique_ptr<TenantDirectory> directory(
      new TenantDirectory(platform::JoinPath(state_dir, kTenantsFile)));
  ASSIGN_OR_RETURN(std::vector<TenantRecord> records,
                   ReadStateFile<TenantRecord>(directory->file_));
  MutexLock hold(directory->mutex_);
  for (TenantRecord& record : records) {
    if (!record.PrivateKey.empty() || !record.PublicKey.empty()) {
      if (Error err = CheckKeyPair(record); !err.ok()) {
        return Error::Wrap(fmt::format("reading {}: tenant {:?}", directory->file_, record.Tenant),
                           err);
      }
    }
    const std::string tenant = record.Tenant;
    directory->tenants_[tenant] = std::move(record);
  }
  return directory;
}

Result<std::string> TenantDirectory::PublicKey(std::string_view tenant) {
  MutexLock hold(mutex_);
  const auto found = tenants_.find(tenant);
  if (found != tenants_.end() && !found->second.PublicKey.empty()) return found->second.PublicKey;
  TenantRecord record = found != tenants_.end() ? found->second : NewRecord(tenant);
  ASSIGN_OR_RETURN(const crypto::RsaKeyPair pair, crypto::GenerateRsaKeyPair(kTenantKeyBits));
  record.PrivateKey.assign(crypto::AsText(pair.private_key));
  record.PublicKey = pair.public_key_pem;
  RETURN_IF_ERROR(store(std::move(record)));
  return pair.public_key_pem;
}

protocol::TenantPasswordPolicyMessage TenantDirectory::PasswordPolicy(
    std::string_view tenant) const {
  MutexLock hold(mutex_);
  const auto found = tenants_.find(tenant);
  if (found == tenants_.end()) return NewRecord(tenant);
  return found->second;
}

Error TenantDirectory::SetPasswordPolicy(std::string_view tenant,
                                         const protocol::TenantPasswordPolicyMessage& policy) {
  if (policy.MinPasswordLen < 0 || policy.PasswordPolicy < 0) {
    return Error::Wrap("minPasswordLen and passwordPolicy must not be negative",
                       ErrInvalidPolicy());
  }
  MutexLock hold(mutex_);
  const auto found = tenants_.find(tenant);
  TenantRecord record = found != tenants_.end() ? found->second : NewRecord(tenant);
  static_cast<protocol::TenantPasswordPolicyMessage&>(record) = policy;
  return store(std::move(record));
}

Error TenantDirectory::store(TenantRecord record) {
  std::map<std::string, TenantRecord, std::less<>> updated = tenants_;
  const std::string tenant = record.Tenant;
  updated[tenant] = std::move(record);
  std::vector<TenantRecord> records;
  for (const auto& [name, kept] : updated) records.push_back(kept);
  ASSIGN_OR_RETURN(const std::string text, protocol::EncodeJson(records));
  RETURN_IF_ERROR(platform::WriteFileAtomically(file_, text, kTenantsFileMode));
  tenants_ = std::move(updated);
  return {};
}

}  // namespace corvqxia::tools::cloud
