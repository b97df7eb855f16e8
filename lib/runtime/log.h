#pragma once

#include "lib/logger/logger.h"

namespace corvqxia::runtime {

// The utility component's logger.
inline logger::CLogger& Log() {
  static logger::CLogger& log = logger::New("lib_utils");
  return log;
}

}  // namespace corvqxia::runtime
