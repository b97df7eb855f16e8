#pragma once

#include "lib/logger/logger.h"

namespace corvqxia::db {

// The database component's logger.
inline logger::CLogger& Log() {
  static logger::CLogger& log = logger::New("lib_db");
  return log;
}

}  // namespace corvqxia::db
