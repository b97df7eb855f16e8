#pragma once

#include "lib/logger/logger.h"

namespace corvqxia::user {

// The logger of the Windows account operations.
inline logger::CLogger& PlatformLog() {
  static logger::CLogger& log = logger::New("lib_user_platform");
  return log;
}

}  // namespace corvqxia::user
