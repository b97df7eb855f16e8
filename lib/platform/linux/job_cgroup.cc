#include "lib/platform/linux/job_cgroup.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <filesystem>
#include <sstream>
#include <vector>

#include "lib/platform/file.h"
#include "lib/platform/linux/posix_error.h"

namespace corvqxia::platform {
namespace {

// How long the freezing way waits for a group to be frozen before it signals what it finds.
constexpr Duration kFreezeWait = std::chrono::seconds(1);
// How often removing a group ends its processes again while it waits for them to be gone.
constexpr Duration kKillAgainEvery = std::chrono::milliseconds(200);
// How many names a new group tries when one is taken (a group left by an earlier agent).
constexpr int kNameTries = 100;

// A mountinfo path with its octal escapes (\040 for a space, \011, \012, \134) undone.
std::string Unescaped(std::string_view field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      int value = 0;
      const auto [end, status] =
          std::from_chars(field.data() + i + 1, field.data() + i + 4, value, 8);
      if (status == std::errc() && end == field.data() + i + 4) {
        text.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    text.push_back(field[i]);
  }
  return text;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start < line.size()) {
    const std::size_t end = std::min(line.find(' ', start), line.size());
    if (end > start) fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

// Each line of `text` in turn.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    visit(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

// The group's path in the unified hierarchy: the "0::PATH" line.
Result<std::string> UnifiedGroup(std::string_view proc_cgroup) {
  std::optional<std::string> group;
  ForEachLine(proc_cgroup, [&](std::string_view line) {
    if (line.starts_with("0::")) group = std::string(line.substr(3));
  });
  if (!group) return Error::New("the process is in no cgroup2 (unified) hierarchy");
  // A group above the cgroup namespace's root shows as "/..", a removed one with " (deleted)".
  if (!group->starts_with('/') || group->find("/..") != std::string::npos ||
      group->ends_with(" (deleted)")) {
    return Error::New("the process's cgroup2 group " + *group + " is not reachable");
  }
  return *group;
}

// Whether `folder` is a folder of a cgroup2 hierarchy.
bool IsCgroup2Folder(const std::string& folder) {
  struct statfs info {};
  return ::statfs(folder.c_str(), &info) == 0 &&
         static_cast<unsigned long>(info.f_type) == CGROUP2_SUPER_MAGIC;
}

Error WriteText(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return PosixError("open " + path, errno);
  const ssize_t written = ::write(fd, text.data(), text.size());
  const int error = errno;
  ::close(fd);
  if (written != static_cast<ssize_t>(text.size())) return PosixError("write " + path, error);
  return {};
}

// The folder and every group folder below it, deepest first.
std::vector<std::string> Subtree(const std::string& folder) {
  std::vector<std::string> folders;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_directory(error)) folders.push_back(it->path().string());
  }
  std::sort(folders.begin(), folders.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  folders.push_back(folder);
  return folders;
}

// Waits at most `limit` until the "KEY VALUE" line of the group's cgroup.events reads `value`.
bool WaitForEvent(const std::string& folder, std::string_view key, char value, Duration limit) {
  const std::string path = folder + "/cgroup.events";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string wanted = std::string(key) + " " + value;
  const auto deadline = SteadyDeadline(limit);
  bool reached = false;
  for (;;) {
    char buffer[256];
    const ssize_t count = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (count < 0) break;
    ForEachLine(std::string_view(buffer, static_cast<std::size_t>(count)),
                [&](std::string_view line) { reached = reached || line == wanted; });
    if (reached) break;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // A change of the file shows as POLLPRI.
    pollfd watched{fd, POLLPRI, 0};
    if (::poll(&watched, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX))) < 0 &&
        errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  return reached;
}

// SIGKILL to every process that the group's cgroup.procs lists.
Error SignalEach(const std::string& folder) {
  Result<std::string> procs = ReadFile(folder + "/cgroup.procs");
  if (!procs.ok()) return procs.error();
  Error first;
  ForEachLine(*procs, [&](std::string_view line) {
    pid_t pid = 0;
    const auto [end, status] = std::from_chars(line.data(), line.data() + line.size(), pid);
    if (status != std::errc() || end != line.data() + line.size() || pid <= 0) return;
    if (::kill(pid, SIGKILL) != 0 && errno != ESRCH && first.ok()) {
      first = PosixError("kill process " + std::to_string(pid), errno);
    }
  });
  return first;
}

}  // namespace

Result<std::string> CgroupFolder(std::string_view proc_cgroup, std::string_view mountinfo) {
  ASSIGN_OR_RETURN(const std::string group, UnifiedGroup(proc_cgroup));
  std::optional<std::string> folder;
  ForEachLine(mountinfo, [&](std::string_view line) {
    if (folder) return;
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
    const std::vector<std::string_view> fields = Fields(line);
    const auto separator = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || separator == fields.end() || separator + 1 == fields.end() ||
        *(separator + 1) != "cgroup2") {
      return;
    }
    const std::string root = Unescaped(fields[3]);
    const std::string mount_point = Unescaped(fields[4]);
    if (root == "/") {
      folder = mount_point + (group == "/" ? "" : group);
    } else if (group == root) {
      folder = mount_point;
    } else if (group.starts_with(root + "/")) {
      folder = mount_point + group.substr(root.size());
    }
  });
  if (!folder) return Error::New("no cgroup2 mount shows the group " + group);
  return *folder;
}

Result<std::unique_ptr<JobCgroup>> JobCgroup::Make(const std::string& parent,
                                                   std::optional<CgroupKill> kill) {
  if (!IsCgroup2Folder(parent)) return Error::New(parent + " is no cgroup2 folder");
  static std::atomic<unsigned> next_number{0};
  std::string path;
  for (int tries = 0;; ++tries) {
    path = parent + "/corvqxia-job-" + std::to_string(::getpid()) + "-" +
           std::to_string(next_number.fetch_add(1));
    if (::mkdir(path.c_str(), 0755) == 0) break;
    if (errno != EEXIST || tries + 1 == kNameTries) return PosixError("make " + path, errno);
  }
  const int folder_fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int procs_fd =
      folder_fd < 0 ? -1 : ::openat(folder_fd, "cgroup.procs", O_WRONLY | O_CLOEXEC);
  if (procs_fd < 0) {
    const Error error = PosixError("open " + path + "/cgroup.procs", errno);
    if (folder_fd >= 0) ::close(folder_fd);
    ::rmdir(path.c_str());
    return error;
  }
  if (!kill) {
    kill = ::faccessat(folder_fd, "cgroup.kill", F_OK, 0) == 0 ? CgroupKill::kKillFile
                                                               : CgroupKill::kFreezeAndSignal;
  }
  return std::unique_ptr<JobCgroup>(new JobCgroup(path, *kill, folder_fd, procs_fd));
}

JobCgroup::~JobCgroup() {
  (void)Remove();
  ::close(procs_fd_);
  ::close(folder_fd_);
}

Error JobCgroup::Kill() const {
  if (removed_) return {};
  if (kill_ == CgroupKill::kKillFile) return WriteText(path_ + "/cgroup.kill", "1");
  // A frozen group's processes cannot start others, so the list read is the whole group; they
  // still end on SIGKILL.
  RETURN_IF_ERROR(WriteText(path_ + "/cgroup.freeze", "1"));
  (void)WaitForEvent(path_, "frozen", '1', kFreezeWait);
  Error first;
  for (const std::string& folder : Subtree(path_)) {
    if (Error error = SignalEach(folder); error && first.ok()) first = error;
  }
  if (Error error = WriteText(path_ + "/cgroup.freeze", "0"); error && first.ok()) first = error;
  return first;
}

Error JobCgroup::Remove(Duration limit) {
  if (removed_) return {};
  // Removed by someone else: nothing is left to end.
  if (::access(path_.c_str(), F_OK) != 0 && errno == ENOENT) {
    removed_ = true;
    return {};
  }
  const auto deadline = SteadyDeadline(limit);
  for (;;) {
    const Error killed = Kill();
    const Duration left = deadline - std::chrono::steady_clock::now();
    if (WaitForEvent(path_, "populated", '0', std::min(left, kKillAgainEvery))) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      if (killed) return killed;
      return Error::New("processes of " + path_ + " still running after " + DurationText(limit));
    }
  }
  for (const std::string& folder : Subtree(path_)) {
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) {
      return PosixError("remove " + folder, errno);
    }
  }
  removed_ = true;
  return {};
}

}  // namespace corvqxia::platform
