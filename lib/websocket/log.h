#pragma once

#include "lib/logger/logger.h"

namespace corvqxia::websocket {

// The WebSocket component's logger.
inline logger::CLogger& Log() {
  static logger::CLogger& log = logger::New("lib_websocket");
  return log;
}

}  // namespace corvqxia::websocket
