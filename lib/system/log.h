#pragma once

#include "lib/logger/logger.h"

namespace corvqxia::system {

// The system probes' logger.
inline logger::CLogger& Log() {
  static logger::CLogger& log = logger::New("lib_system");
  return log;
}

}  // namespace corvqxia::system
