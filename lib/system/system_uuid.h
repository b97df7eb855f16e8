#pragma once

#include <string>

#include "lib/utils/error.h"

namespace corvqxia::system {

// The firmware's system identifiers.
struct HardwareIdInfo {
  std::string SN;    // system serial number
  std::string Uuid;  // system UUID
};

// The machine facts that the machine-bound key is derived from.
class ISystemUuid {
 public:
  virtual ~ISystemUuid() = default;
  virtual Result<std::string> GetSystemVolumeUuid() const = 0;
  virtual Result<HardwareIdInfo> HwIdInfo() const = 0;
};

}  // namespace corvqxia::system
