#include "lib/platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "lib/platform/linux/host_facts.h"
#include "lib/platform/linux/posix_error.h"

namespace corvqxia::platform {
namespace {

// Opens `path`, retrying when a signal interrupts the call; -1 with errno set on failure.
int OpenRetrying(const std::string& path, int flags, int permissions = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, permissions);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes every byte of `data` to `fd`; the errno of the failed write, or 0.
int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

Error FromErrorCode(const std::string& context, const std::error_code& code) {
  return PosixError(context, code.value());
}

// The folder part of `path`: "." for a bare name, "/" for a name in the root.
std::string ParentFolder(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

File::~File() { (void)Close(); }

Result<std::unique_ptr<File>> File::Open(const std::string& path, OpenMode mode, int permissions) {
  int flags = O_WRONLY | O_CREAT;
  switch (mode) {
    case OpenMode::kCreateTruncateWrite:
      flags |= O_TRUNC;
      break;
    case OpenMode::kCreateAppend:
      flags |= O_APPEND;
      break;
    case OpenMode::kCreateNew:
      flags |= O_EXCL;
      break;
  }
  const int fd = OpenRetrying(path, flags, permissions);
  if (fd < 0) return PosixError("open " + path, errno);
  return std::unique_ptr<File>(new File(path, fd));
}

Result<std::unique_ptr<File>> File::CreateTemp(const std::string& folder,
                                               const std::string& pattern, int permissions) {
  // As many names as a full folder could make us draw before giving up.
  constexpr int kTries = 10000;
  const std::size_t star = pattern.rfind('*');
  const std::string prefix = JoinPath(folder, pattern.substr(0, star));
  const std::string suffix = star == std::string::npos ? "" : pattern.substr(star + 1);
  std::string path;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < kTries; ++tries) {
    std::array<std::uint8_t, 4> random{};
    RETURN_IF_ERROR(RandomBytes(random));
    std::uint32_t number;
    std::memcpy(&number, random.data(), sizeof number);
    path = prefix + std::to_string(number) + suffix;
    fd = OpenRetrying(path, O_WRONLY | O_CREAT | O_EXCL, permissions);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return PosixError("open " + path, errno);
  return std::unique_ptr<File>(new File(path, fd));
}

Error File::Write(std::string_view data) {
  if (const int error = WriteAll(static_cast<int>(handle_), data); error != 0) {
    return PosixError("write " + path_, error);
  }
  return {};
}

Error File::Sync() {
  if (::fsync(static_cast<int>(handle_)) != 0) return PosixError("sync " + path_, errno);
  return {};
}

Result<std::uint64_t> File::Size() const {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0) return PosixError("stat " + path_, errno);
  return static_cast<std::uint64_t>(info.st_size);
}

Error File::Close() {
  if (handle_ < 0) return {};
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  // Linux releases the descriptor even when close reports an error, so it is never retried.
  if (::close(fd) != 0) return PosixError("close " + path_, errno);
  return {};
}

Error File::BecomeStandardError() const {
  int result;
  do {
    result = ::dup2(static_cast<int>(handle_), STDERR_FILENO);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return PosixError("dup2 " + path_, errno);
  return {};
}

Result<std::string> ReadFile(const std::string& path) {
  std::string content;
  RETURN_IF_ERROR(
      ReadFileInPieces(path, [&content](std::string_view piece) { content.append(piece); }));
  return content;
}

Error ReadFileInPieces(const std::string& path,
                       const std::function<void(std::string_view piece)>& consume) {
  const int fd = OpenRetrying(path, O_RDONLY);
  if (fd < 0) return PosixError("open " + path, errno);
  char buffer[16384];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      consume(std::string_view(buffer, static_cast<std::size_t>(count)));
    } else if (count == 0) {
      break;
    } else if (errno != EINTR) {
      const int error = errno;
      ::close(fd);
      return PosixError("read " + path, error);
    }
  }
  ::close(fd);
  return {};
}

Result<std::vector<std::string>> ListFiles(const std::string& folder) {
  std::error_code code;
  std::filesystem::directory_iterator entries(folder, code);
  if (code) return FromErrorCode("list " + folder, code);
  std::vector<std::string> names;
  for (; entries != std::filesystem::directory_iterator(); entries.increment(code)) {
    if (code) return FromErrorCode("list " + folder, code);
    std::error_code ignored;
    if (!entries->is_directory(ignored)) names.push_back(entries->path().filename().string());
  }
  if (code) return FromErrorCode("list " + folder, code);
  return names;
}

Error WriteFileAtomically(const std::string& path, std::string_view data, int permissions) {
  // A temporary name of this process and call, created exclusively, so that concurrent writers
  // never share a temporary file; one left behind by a crash is skipped over.
  static std::atomic<std::uint64_t> next_temporary{0};
  std::string temporary;
  int fd;
  do {
    temporary = path + ".tmp-" + std::to_string(::getpid()) + "-" +
                std::to_string(next_temporary.fetch_add(1));
    fd = OpenRetrying(temporary, O_WRONLY | O_CREAT | O_EXCL, permissions);
  } while (fd < 0 && errno == EEXIST);
  if (fd < 0) return PosixError("open " + temporary, errno);

  Error error;
  if (const int write_error = WriteAll(fd, data); write_error != 0) {
    error = PosixError("write " + temporary, write_error);
  } else if (::fsync(fd) != 0) {
    error = PosixError("sync " + temporary, errno);
  }
  if (::close(fd) != 0 && error.ok()) error = PosixError("close " + temporary, errno);
  if (error.ok()) error = Rename(temporary, path);
  if (!error.ok()) {
    ::unlink(temporary.c_str());
    return error;
  }

  // The rename itself becomes durable once the folder holding both names is flushed.
  const std::string folder = ParentFolder(path);
  const int folder_fd = OpenRetrying(folder, O_RDONLY | O_DIRECTORY);
  if (folder_fd < 0) return PosixError("open " + folder, errno);
  if (::fsync(folder_fd) != 0) error = PosixError("sync " + folder, errno);
  ::close(folder_fd);
  return error;
}

Result<bool> PathExists(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return PosixError("stat " + path, errno);
}

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Error CreateDirectories(const std::string& path) {
  std::error_code code;
  std::filesystem::create_directories(path, code);
  if (code) return FromErrorCode("create folder " + path, code);
  return {};
}

Error SetPermissions(const std::string& path, int permissions) {
  if (::chmod(path.c_str(), static_cast<mode_t>(permissions)) != 0) {
    return PosixError("chmod " + path, errno);
  }
  return {};
}

Error SetOwnerPermissions(const std::string& path, int permissions) {
  return SetPermissions(path, permissions & 0700);
}

void MakeNewFilesPrivate() { ::umask(077); }

std::string TempDirectory() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

Error RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return PosixError("remove " + path, errno);
  return {};
}

Error RemoveAll(const std::string& path) {
  std::error_code code;
  std::filesystem::remove_all(path, code);
  if (code) return FromErrorCode("remove " + path, code);
  return {};
}

Error Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return PosixError("rename " + from + " " + to, errno);
  }
  return {};
}

std::string JoinPath(const std::string& base, const std::string& name) {
  std::string normalised = name;
  for (char& c : normalised) {
    if (c == '\\') c = '/';
  }
  const std::size_t first = normalised.find_first_not_of('/');
  if (first == std::string::npos) return base;
  if (base.empty()) return normalised;
  std::string joined = base;
  if (joined.back() != '/') joined += '/';
  joined.append(normalised, first);
  return joined;
}

}  // namespace corvqxia::platform
