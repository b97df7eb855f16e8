#pragma once

// What the conversation needs of a WebSocket connection: read a message, write a message, close.

#include <string>
#include <string_view>

#include "lib/utils/error.h"

namespace corvqxia::websocket {

// WebSocket data message types, numbered as the protocol's opcodes.
enum class MessageType { kText = 1, kBinary = 2 };

struct WsMessage {
  MessageType type = MessageType::kText;
  std::string data;
};

// An open WebSocket connection. One thread may read while another writes; Close may come from any
// thread at any time and makes a read or write in progress, and every later one, fail at once
// with "websocket: use of closed connection".
class ConnectionInterface {
 public:
  virtual ~ConnectionInterface() = default;

  // Waits for the next whole data message; control frames are answered on the way. Fails when the
  // connection fails or is closed (by the peer: "websocket: close <code> <reason>").
  virtual Result<WsMessage> ReadMessage() = 0;

  // Sends one whole message.
  virtual Error WriteMessage(MessageType type, std::string_view data) = 0;

  // Closes the connection without a closing handshake. Later calls do nothing.
  virtual void Close() = 0;
};

}  // namespace corvqxia::websocket
