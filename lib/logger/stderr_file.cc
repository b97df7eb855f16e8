#include "lib/logger/stderr_file.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "lib/logger/time_format.h"
#include "lib/platform/file.h"
#include "lib/utils/mutex.h"

namespace corvqxia::logger {
namespace {

// The start of the process as the monotonic clock sees it, for the "m=" reading.
const std::chrono::steady_clock::time_point kProcessStart = std::chrono::steady_clock::now();

struct StderrFile {
  Mutex mutex;
  std::unique_ptr<platform::File> file GUARDED_BY(mutex);
};

StderrFile& TheStderrFile() {
  static auto* const stderr_file = new StderrFile();
  return *stderr_file;
}

// Writes `text` and "\r\n" to `stderr_file`, or to the standard error before it is open.
void WriteLocked(StderrFile& stderr_file, std::string_view text) REQUIRES(stderr_file.mutex) {
  const std::string line = std::string(text) + "\r\n";
  if (stderr_file.file == nullptr) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    return;
  }
  (void)stderr_file.file->Write(line);
}

}  // namespace

Error InitStdErrFile(const std::string& path) {
  Result<std::unique_ptr<platform::File>> opened =
      platform::File::Open(path, platform::OpenMode::kCreateAppend, 0600);
  if (!opened.ok()) return opened.error();

  const auto now = std::chrono::system_clock::now();
  const auto monotonic = std::chrono::steady_clock::now() - kProcessStart;
  StderrFile& stderr_file = TheStderrFile();
  MutexLock lock(stderr_file.mutex);
  stderr_file.file = std::move(*opened);
  WriteLocked(stderr_file,
              "\n\nInit at " + FormatTimeString(LocalCivilTime(now), monotonic) + "\n");
  return stderr_file.file->BecomeStandardError();
}

void WriteStderrFile(std::string_view text) {
  StderrFile& stderr_file = TheStderrFile();
  MutexLock lock(stderr_file.mutex);
  WriteLocked(stderr_file, text);
}

}  // namespace corvqxia::logger
