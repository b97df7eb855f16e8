#include "lib/ipc/handler/tenant.h"

#include "lib/ipc/handler/action_records.h"
#include "lib/protocol/message.h"
#include "lib/protocol/tenant.h"

namespace corvqxia::ipc {
namespace {

Outcome<KeyResult> tenantKey(const ActionEnv& env) {
  if (env.flags.Get(runtime::kTenantKeyReadyFlag)) return KeyResult{env.tenantPublicKey()};
  if (!env.flags.Get(runtime::kConversationOnlineFlag)) return ServerDisconnected();
  if (Error error = env.conversation.BufferResponse(protocol::channel::kTenantPublicKey,
                                                    protocol::GetTenantPublicKey{})) {
    return ErrorResult{kCodeUnavailable, error.Message()};
  }
  if (!env.flags.Wait(runtime::kTenantKeyReadyFlag, true, env.abort, env.tenantKeyLimit)) {
    Log().Error("timeout");
    return ErrorResult{kCodeUnavailable, "request timeout"};
  }
  return KeyResult{env.tenantPublicKey()};
}

}  // namespace

Response GetTenantPublicKey::Handle(protocol::RawJson& /*data*/) {
  return SetResponse(tenantKey(env_));
}

Response TenantPasswordPolicy::Handle(protocol::RawJson& /*data*/) {
  using protocol::TenantPasswordPolicyMessage;
  return SetResponse(Convert<TenantPasswordPolicyResult>(
      AskCloud<TenantPasswordPolicyMessage>(env_, protocol::channel::kTenantPasswordPolicy, "",
                                            protocol::TenantPasswordPolicy{}),
      [](const TenantPasswordPolicyMessage& policy) {
        return TenantPasswordPolicyResult{policy.MinPasswordLen, policy.PasswordPolicy};
      }));
}

}  // namespace corvqxia::ipc
