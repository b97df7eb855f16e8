#pragma once

#include "lib/logger/logger.h"

namespace corvqxia::command {

// The script commands' logger.
inline logger::CLogger& Log() {
  static logger::CLogger& log = logger::New("lib_command");
  return log;
}

}  // namespace corvqxia::command
