#include "lib/channel_manager/request_manager.h"
#include "lib/handler/handlers.h"
#include "lib/handler/log.h"
#include "lib/protocol/message.h"
#include "lib/protocol/tenant.h"

namespace corvqxia::handler {

void UserResetPassword::Handle(std::string_view data) {
  protocol::UserResetPasswordMessage message;
  if (Error error = DecodeJson(data, message)) {
    Log().Error("fail to parse: {}", error);
    return;
  }
  const std::string key = message.UserID;
  channel_manager::Done(protocol::channel::kUserResetPassword, key, std::move(message));
}

}  // namespace corvqxia::handler
