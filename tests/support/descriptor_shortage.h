#pragma once

// Runs this process out of file descriptors: the soft limit of open files is lowered to just above
// the highest descriptor open now and every free one below it is taken, so that the next socket,
// accept or open fails with EMFILE. Descriptors made before keep working. Everything is given
// back when the shortage is destroyed.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace corvqxia::testing {

// Whether a process of this build still runs correctly without a free descriptor. The ASan build
// also checks dynamic types (UndefinedBehaviorSanitizer's vptr check), which probes memory through
// a pipe: without descriptors for it, every virtual call is reported as a call on a wrong object.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kRunsWithoutDescriptors = false;
#else
inline constexpr bool kRunsWithoutDescriptors = true;
#endif

class DescriptorShortage {
 public:
  DescriptorShortage() {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(HighestOpenDescriptor() + 1);
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) return;
    lowered_ = true;
    for (int fd = 0; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers_.push_back(fd);
  }
  ~DescriptorShortage() {
    for (const int fd : fillers_) ::close(fd);
    if (lowered_) ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorShortage(const DescriptorShortage&) = delete;
  DescriptorShortage& operator=(const DescriptorShortage&) = delete;

  // Whether the limit could be lowered.
  bool ok() const { return lowered_; }

 private:
  static int HighestOpenDescriptor() {
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    return highest;
  }

  rlimit saved_{};
  bool lowered_ = false;
  std::vector<int> fillers_;
};

}  // namespace corvqxia::testing
