// Lock files on Linux. The lock is an open-file-description lock (F_OFD_SETLKW) on byte 0: it
// belongs to the open file rather than to the process, so two LockFile calls exclude each other
// whether they come from two processes or from two threads of one, as two handles do on Windows.
//
// A wait with a limit blocks in fcntl and is cut short by a per-call POSIX timer that sends
// kTimerSignal to the waiting thread; the signal's handler does nothing and is installed without
// SA_RESTART, so the blocked fcntl returns EINTR. The timer keeps firing every few milliseconds
// after the deadline, so a firing that lands between the deadline check and the fcntl call does
// not leave the thread blocked for good.
//
// Lock files are deleted when given up. A waiter may therefore obtain the lock on a file that has
// just been unlinked; after every locking the file at the path is compared with the locked one and
// the locking starts over when they differ. Unlinking happens only while the lock is held, so a
// lock held on the file that the path names is exclusive.

#include "lib/platform/file_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "lib/platform/linux/posix_error.h"

#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace corvqxia::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How often the timer fires again once the deadline has passed.
constexpr Duration kRefireInterval = std::chrono::milliseconds(5);

// The real-time signal reserved for interrupting lock waits; nothing else in the process uses it.
int TimerSignal() { return SIGRTMIN + 4; }

void IgnoreTimerSignal(int /*signal*/) {}

// Installs the do-nothing handler of the timer signal, once per process.
Error InstallTimerSignalHandler() {
  static const Error installed = [] {
    struct sigaction action {};
    action.sa_handler = IgnoreTimerSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the interrupted fcntl must return
    if (::sigaction(TimerSignal(), &action, nullptr) != 0) {
      return PosixError("install lock timer signal handler", errno);
    }
    return Error();
  }();
  return installed;
}

timespec ToTimespec(Duration duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  return timespec{static_cast<time_t>(seconds.count()),
                  static_cast<long>((duration - seconds).count())};
}

// A timer that sends the timer signal to the calling thread from `limit` on, every
// kRefireInterval, until destroyed. The signal is unblocked in the calling thread meanwhile.
class DeadlineTimer {
 public:
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;

  static Result<std::unique_ptr<DeadlineTimer>> Start(Duration limit) {
    RETURN_IF_ERROR(InstallTimerSignalHandler());
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = TimerSignal();
    event.sigev_notify_thread_id = ::gettid();
    timer_t timer;
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
      return PosixError("create lock timer", errno);
    }
    std::unique_ptr<DeadlineTimer> deadline_timer(new DeadlineTimer(timer));

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, TimerSignal());
    if (const int error = ::pthread_sigmask(SIG_UNBLOCK, &signals, &deadline_timer->old_mask_);
        error != 0) {
      return PosixError("unblock lock timer signal", error);
    }
    deadline_timer->mask_changed_ = true;

    const itimerspec schedule{ToTimespec(kRefireInterval), ToTimespec(limit)};
    if (::timer_settime(timer, 0, &schedule, nullptr) != 0) {
      return PosixError("arm lock timer", errno);
    }
    return deadline_timer;
  }

  ~DeadlineTimer() {
    // Deleting the timer first: a signal still pending is delivered, to the do-nothing handler,
    // before the old mask could block it.
    ::timer_delete(timer_);
    if (mask_changed_) ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }

 private:
  explicit DeadlineTimer(timer_t timer) : timer_(timer) {}

  timer_t timer_;
  sigset_t old_mask_{};
  bool mask_changed_ = false;
};

// Requests the exclusive lock of byte 0, waiting for it or not; 0 or the errno of the failure.
int RequestLock(int fd, bool wait) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  return ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

// Locks `fd`: without limit for a negative `limit`, with one try for a zero `limit`, otherwise
// waiting until `deadline` (when a DeadlineTimer interrupts the wait) and trying once more.
Error Acquire(int fd, const std::string& path, Duration limit, SteadyClock::time_point deadline) {
  for (;;) {
    const bool wait =
        limit < Duration::zero() || (limit > Duration::zero() && SteadyClock::now() < deadline);
    const int error = RequestLock(fd, wait);
    if (error == 0) return {};
    if (error == EINTR) continue;
    if (!wait && (error == EAGAIN || error == EACCES)) return LockTimedOut();
    return PosixError("lock " + path, error);
  }
}

// True when `path` still names the file open as `fd`.
Result<bool> IsStillLockFile(int fd, const std::string& path) {
  struct stat locked {};
  if (::fstat(fd, &locked) != 0) return PosixError("stat " + path, errno);
  struct stat current {};
  if (::stat(path.c_str(), &current) != 0) {
    if (errno == ENOENT) return false;
    return PosixError("stat " + path, errno);
  }
  return locked.st_dev == current.st_dev && locked.st_ino == current.st_ino;
}

class LinuxFileLock final : public FileLock {
 public:
  LinuxFileLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~LinuxFileLock() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Error UnlockAndRemove(Error& remove_error) override {
    if (fd_ < 0) return {};
    // Unlinked while still locked, so that no waiter can be left holding a lock on a file that is
    // no longer the lock file without noticing (see the top of this file).
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
      remove_error = PosixError("remove " + path_, errno);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return PosixError("close " + path_, errno);
    return {};
  }

 private:
  std::string path_;
  int fd_;
};

}  // namespace

const Error& LockTimedOut() {
  static const Error error = Error::New("timed out waiting for the file lock");
  return error;
}

Result<std::unique_ptr<FileLock>> LockFile(const std::string& path, Duration limit) {
  const SteadyClock::time_point deadline = SteadyDeadline(limit);
  std::unique_ptr<DeadlineTimer> timer;
  if (limit > Duration::zero()) {
    auto started = DeadlineTimer::Start(limit);
    if (!started.ok()) return started.error();
    timer = std::move(*started);
  }

  for (;;) {
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return PosixError("open " + path, errno);

    if (Error error = Acquire(fd, path, limit, deadline); !error.ok()) {
      ::close(fd);
      return error;
    }
    const Result<bool> current = IsStillLockFile(fd, path);
    if (current.ok() && *current) return std::unique_ptr<FileLock>(new LinuxFileLock(path, fd));
    ::close(fd);
    if (!current.ok()) return current.error();
  }
}

}  // namespace corvqxia::platform
