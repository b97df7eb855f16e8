#pragma once

#include "lib/logger/logger.h"

namespace corvqxia::user {

// The account component's logger.
inline logger::CLogger& Log() {
  static logger::CLogger& log = logger::New("lib_user");
  return log;
}

}  // namespace corvqxia::user
