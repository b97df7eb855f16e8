#pragma once

// Where formatted log entries go: a byte sink written one whole entry at a time.

#include <cstddef>
#include <memory>
#include <string_view>

#include "lib/utils/error.h"

namespace corvqxia::logger {

class Writer {
 public:
  virtual ~Writer() = default;

  // Writes `data`; returns how many bytes of `data` were taken.
  virtual Result<std::size_t> Write(std::string_view data) = 0;
};

// The process's standard output, flushed after every write.
std::shared_ptr<Writer> StandardOutput();

}  // namespace corvqxia::logger
