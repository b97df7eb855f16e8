#pragma once

#include "lib/logger/logger.h"

namespace corvqxia::login_manager {

// The login manager's logger.
inline logger::CLogger& Log() {
  static logger::CLogger& log = logger::New("lib_login_manager");
  return log;
}

}  // namespace corvqxia::login_manager
