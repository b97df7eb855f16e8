#pragma once

#include "lib/logger/logger.h"

namespace corvqxia::channel_manager {

// The request manager's logger.
inline logger::CLogger& Log() {
  static logger::CLogger& log = logger::New("lib_chanel_manager");
  return log;
}

}  // namespace corvqxia::channel_manager
