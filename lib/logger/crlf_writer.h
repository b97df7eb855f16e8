#pragma once

// Windows line ends for the log file: every line feed is written as carriage return and line feed.

#include <memory>
#include <string>
#include <string_view>

#include "lib/logger/writer.h"

namespace corvqxia::logger {

// `data` with every "\n" turned into "\r\n" and every other byte copied. Keeps no state, so it
// may be applied to any piece of a stream.
std::string ToCRLF(std::string_view data);

// A writer that passes everything it gets through ToCRLF to `out`, in one write per call.
std::shared_ptr<Writer> NewCrLfWriter(std::shared_ptr<Writer> out);

}  // namespace corvqxia::logger
