#include "lib/channel_manager/request_manager.h"
#include "lib/handler/handlers.h"
#include "lib/handler/log.h"
#include "lib/protocol/message.h"
#include "lib/protocol/tenant.h"

namespace corvqxia::handler {

void TenantPasswordPolicy::Handle(std::string_view data) {
  protocol::TenantPasswordPolicyMessage message;
  if (Error error = DecodeJson(data, message)) {
    Log().Error("{}", error);
    return;
  }
  channel_manager::Done(protocol::channel::kTenantPasswordPolicy, "", std::move(message));
}

}  // namespace corvqxia::handler
