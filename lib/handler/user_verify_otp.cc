#include "lib/channel_manager/request_manager.h"
#include "lib/handler/handlers.h"
#include "lib/handler/log.h"
#include "lib/protocol/message.h"
#include "lib/protocol/tenant.h"

namespace corvqxia::handler {

void UserVerifyOTP::Handle(std::string_view data) {
  protocol::UserVerifyOTPMessage message;
  if (Error error = DecodeJson(data, message)) {
    Log().Error("{}", error);
    return;
  }
  const std::string key = message.UserID;
  channel_manager::Done(protocol::channel::kUserVerifyOTP, key, std::move(message));
}

}  // namespace corvqxia::handler
