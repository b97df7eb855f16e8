#pragma once

// The standard error file: crash output and the log writer's own troubles land here.

#include <string>
#include <string_view>

#include "lib/utils/error.h"

namespace corvqxia::logger {

// Opens `path` for appending (created with mode 0666 when missing), marks the start with two line
// feeds, "Init at " and the current time, and makes the file the process's standard error.
Error InitStdErrFile(const std::string& path);

// Writes `text` and "\r\n" to the standard error file, or to the process's standard error before
// InitStdErrFile. Failures are not reported.
void WriteStderrFile(std::string_view text);

}  // namespace corvqxia::logger
