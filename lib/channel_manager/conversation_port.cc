#include "lib/channel_manager/conversation_port.h"

namespace corvqxia::channel_manager {

const Error& ErrWebsocketTimeout() {
  static const Error error = Error::New("websocket timeout");
  return error;
}

const Error& ErrConversationEnded() {
  static const Error error = Error::New("conversation ended");
  return error;
}

const Error& ErrAborted() {
  static const Error error = Error::New("aborted");
  return error;
}

}  // namespace corvqxia::channel_manager
