#pragma once

#include "lib/logger/logger.h"

namespace corvqxia::device_uuid {

// The device signature's logger.
inline logger::CLogger& Log() {
  static logger::CLogger& log = logger::New("lib_device_uuid");
  return log;
}

}  // namespace corvqxia::device_uuid
