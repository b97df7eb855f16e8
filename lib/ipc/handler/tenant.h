#pragma once

// The actions about the tenant: its public key and its password policy.

#include "lib/ipc/handler/reply.h"

namespace corvqxia::ipc {

// "get_tenant_public_key": {"key": the tenant's public key}; asks the cloud for it when it has not
// arrived yet and waits env.tenantKeyLimit for it.
class GetTenantPublicKey final : public EnvHandler {
 public:
  using EnvHandler::EnvHandler;
  Response Handle(protocol::RawJson& data) override;
};

// "tenant_password_policy": {"min_password_len", "password_policy"} as the cloud answers them.
class TenantPasswordPolicy final : public EnvHandler {
 public:
  using EnvHandler::EnvHandler;
  Response Handle(protocol::RawJson& data) override;
};

}  // namespace corvqxia::ipc
