#pragma once

#include <string>

#include "lib/utils/error.h"

namespace corvqxia::runtime {

// The computer's physical NetBIOS name.
Result<std::u16string> GetComputerName();
// The same as UTF-8 text.
Result<std::string> GetComputerNameString();

}  // namespace corvqxia::runtime
