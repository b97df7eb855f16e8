#pragma once

#include "lib/logger/logger.h"

namespace corvqxia::quit_manager {

// The quit manager's logger.
inline logger::CLogger& Log() {
  static logger::CLogger& log = logger::New("lib_quit_manager");
  return log;
}

}  // namespace corvqxia::quit_manager
