#include "lib/logger/rotate_log_writer.h"

#include <map>
#include <utility>

#include "lib/logger/stderr_file.h"

namespace corvqxia::logger {

RotateLogWriter::RotateLogWriter(std::string path, std::uint64_t max_size, int rotations)
    : path_(std::move(path)), max_size_(max_size), rotations_(rotations) {}

Result<std::size_t> RotateLogWriter::Write(std::string_view data) {
  MutexLock lock(lock_);
  if (fp_ == nullptr) RETURN_IF_ERROR(OpenLocked());

  Result<std::uint64_t> size = fp_->Size();
  if (!size.ok()) {
    WriteStderrFile("Failed to stat log at '" + path_ + "'");
    return size.error();
  }
  if (*size > max_size_) {
    // The file is given up even when closing fails, so the next entry opens it afresh.
    const Error closed = fp_->Close();
    fp_.reset();
    if (!closed.ok()) {
      WriteStderrFile("Failed to close log at '" + path_ + "'");
      return closed;
    }
    RotateFilesLocked();
    RETURN_IF_ERROR(OpenLocked());
  }

  RETURN_IF_ERROR(fp_->Write(data));
  return data.size();
}

Error RotateLogWriter::OpenLocked() {
  Result<std::unique_ptr<platform::File>> opened =
      platform::File::Open(path_, platform::OpenMode::kCreateAppend, 0600);
  if (!opened.ok()) {
    WriteStderrFile("Failed to open log at '" + path_ + "'");
    return opened.error();
  }
  fp_ = std::move(*opened);
  return Error();
}

void RotateLogWriter::RotateFilesLocked() {
  const auto rotated = [this](int n) { return path_ + "_" + std::to_string(n); };
  // A missing file is the usual case for most of these, so failures are ignored.
  (void)platform::RemoveFile(rotated(rotations_));
  for (int n = rotations_ - 1; n >= 1; --n) (void)platform::Rename(rotated(n), rotated(n + 1));
  (void)platform::Rename(path_, rotated(1));
}

std::shared_ptr<RotateLogWriter> GetRotateLogWriter(const std::string& path) {
  static auto* const mutex = new Mutex();
  static auto* const writers = new std::map<std::string, std::shared_ptr<RotateLogWriter>>();
  MutexLock lock(*mutex);
  std::shared_ptr<RotateLogWriter>& writer = (*writers)[path];
  if (writer == nullptr) writer = std::make_shared<RotateLogWriter>(path);
  return writer;
}

}  // namespace corvqxia::logger
