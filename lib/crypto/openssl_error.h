#pragma once

#include <string_view>

#include "lib/utils/error.h"

namespace corvqxia::crypto {

// An error naming `operation` and the reason OpenSSL recorded for the latest failure of this
// thread ("<operation> failed" when it recorded none); empties the thread's OpenSSL error queue.
Error OpenSslError(std::string_view operation);

}  // namespace corvqxia::crypto
