#pragma once

#include "lib/logger/logger.h"

namespace corvqxia::auto_update {

// The self-update's logger.
inline logger::CLogger& Log() {
  static logger::CLogger& log = logger::New("lib_auto_update");
  return log;
}

}  // namespace corvqxia::auto_update
