#pragma once

#include "lib/logger/logger.h"

namespace corvqxia::activity {

// The activity log's logger.
inline logger::CLogger& Log() {
  static logger::CLogger& log = logger::New("lib_activity_service");
  return log;
}

}  // namespace corvqxia::activity
