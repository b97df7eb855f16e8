#pragma once

#include "lib/logger/logger.h"

namespace corvqxia::crypto {

// The crypto component's logger.
inline logger::CLogger& Log() {
  static logger::CLogger& log = logger::New("lib_crypto");
  return log;
}

}  // namespace corvqxia::crypto
