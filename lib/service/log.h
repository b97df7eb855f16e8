#pragma once

#include "lib/logger/logger.h"

namespace corvqxia::service {

// The service component's logger.
inline logger::CLogger& Log() {
  static logger::CLogger& log = logger::New("lib_service");
  return log;
}

}  // namespace corvqxia::service
