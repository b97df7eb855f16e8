#pragma once

#include "lib/logger/logger.h"

namespace corvqxia::ipc {

// The pipe channel's logger.
inline logger::CLogger& Log() {
  static logger::CLogger& log = logger::New("lib_ipc");
  return log;
}

}  // namespace corvqxia::ipc
