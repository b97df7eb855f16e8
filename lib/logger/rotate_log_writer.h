#pragma once

// The size-rotated log file: before each write the file's size is checked, and a file grown past
// the limit is moved to path_1 (older ones shifting up to path_16, the oldest dropped) and started
// afresh.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/logger/writer.h"
#include "lib/platform/file.h"
#include "lib/utils/mutex.h"
#include "lib/utils/thread_annotations.h"

namespace corvqxia::logger {

class RotateLogWriter final : public Writer {
 public:
  static constexpr std::uint64_t kMaxSize = 1048576;
  static constexpr int kRotations = 16;

  explicit RotateLogWriter(std::string path, std::uint64_t max_size = kMaxSize,
                           int rotations = kRotations);

  // Opens the file when needed, rotates it when it is larger than the limit, then writes `data`
  // whole. Problems are also reported to the standard error file.
  Result<std::size_t> Write(std::string_view data) override;

 private:
  Error OpenLocked() REQUIRES(lock_);
  void RotateFilesLocked() REQUIRES(lock_);

  Mutex lock_;
  const std::string path_;
  const std::uint64_t max_size_;
  const int rotations_;
  std::unique_ptr<platform::File> fp_ GUARDED_BY(lock_);
};

// The process-wide writer of `path`, made on first use, so that every logger writing to one path
// shares one writer.
std::shared_ptr<RotateLogWriter> GetRotateLogWriter(const std::string& path);

}  // namespace corvqxia::logger
