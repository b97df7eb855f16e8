#pragma once

#include "lib/logger/logger.h"

namespace corvqxia::handler {

// The device control handlers' logger.
inline logger::CLogger& Log() {
  static logger::CLogger& log = logger::New("lib_handler");
  return log;
}

}  // namespace corvqxia::handler
