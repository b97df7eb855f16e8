#pragma once

#include "lib/logger/logger.h"

namespace corvqxia::updater {

// The migrations' logger.
inline logger::CLogger& Log() {
  static logger::CLogger& log = logger::New("lib_updater");
  return log;
}

}  // namespace corvqxia::updater
