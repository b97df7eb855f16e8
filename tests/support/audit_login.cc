#include "tests/support/audit_login.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace corvqxia::testing {
namespace {

// What the leader tells the test once its session is open.
struct LeaderReport {
  int error_number = 0;  // why the login uid could not be set; 0 when it was
  pid_t member = -1;
  char audit_session[16] = {};
};

// Runs in the leader, a fork of the test: only calls that are safe there.
[[noreturn]] void RunLeader(const std::string& login_uid, bool ignore_term, int report_fd) {
  LeaderReport report;
  const int loginuid = ::open("/proc/self/loginuid", O_WRONLY);
  if (loginuid < 0 || ::write(loginuid, login_uid.data(), login_uid.size()) !=
                          static_cast<ssize_t>(login_uid.size())) {
    report.error_number = errno;
  }
  if (loginuid >= 0) ::close(loginuid);
  const int sessionid = ::open("/proc/self/sessionid", O_RDONLY);
  if (sessionid >= 0) {
    if (::read(sessionid, report.audit_session, sizeof report.audit_session - 1) < 0) {
      report.error_number = errno;
    }
    ::close(sessionid);
  }
  if (report.error_number == 0) {
    report.member = ::fork();
    if (report.member == 0) {
      ::close(report_fd);
      for (;;) ::pause();
    }
  }
  if (ignore_term) ::signal(SIGTERM, SIG_IGN);
  (void)!::write(report_fd, &report, sizeof report);
  ::close(report_fd);
  if (report.error_number != 0) ::_exit(1);
  for (;;) ::pause();
}

int EndingSignal(pid_t pid, bool& reaped) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  reaped = true;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

}  // namespace

AuditLogin::AuditLogin(uid_t login_uid, bool leader_ignores_term) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  int report_pipe[2];
  if (::pipe2(report_pipe, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  const std::string uid_text = std::to_string(login_uid);
  leader_ = ::fork();
  if (leader_ == 0) {
    ::close(report_pipe[0]);
    RunLeader(uid_text, leader_ignores_term, report_pipe[1]);
  }
  ::close(report_pipe[1]);
  LeaderReport report;
  const ssize_t got = ::read(report_pipe[0], &report, sizeof report);
  ::close(report_pipe[0]);
  if (leader_ < 0 || got != static_cast<ssize_t>(sizeof report)) {
    error_ = "the leader did not report";
  } else if (report.error_number != 0) {
    error_ = std::string("set the login uid: ") + std::strerror(report.error_number);
  } else {
    member_ = report.member;
    const char* end = report.audit_session + std::strlen(report.audit_session);
    if (std::from_chars(report.audit_session, end, audit_session_).ec != std::errc()) {
      error_ = "unreadable audit session";
    }
  }
}

AuditLogin::~AuditLogin() {
  if (leader_ > 0 && !leader_reaped_) {
    ::kill(leader_, SIGKILL);
    LeaderEndingSignal();
  }
  // Orphaned by now, the member is this process's child until it is reaped.
  if (member_ > 0 && !member_reaped_) {
    ::kill(member_, SIGKILL);
    MemberEndingSignal();
  }
}

bool AuditLogin::Running() const {
  siginfo_t info{};
  for (const pid_t pid : {leader_, member_}) {
    // A process that ended but was not reaped yet is a zombie: waitid sees it without reaping.
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid != 0) {
      return false;
    }
    if (::kill(pid, 0) != 0) return false;
  }
  return true;
}

int AuditLogin::LeaderEndingSignal() { return EndingSignal(leader_, leader_reaped_); }

int AuditLogin::MemberEndingSignal() { return EndingSignal(member_, member_reaped_); }

uid_t UidWithoutAccount() {
  // Process ids stay below 2^22, so the uid stays below the "unset" login uid (2^32 - 1).
  uid_t uid = 4000000000U + static_cast<uid_t>(::getpid());
  while (::getpwuid(uid) != nullptr) ++uid;
  return uid;
}

}  // namespace corvqxia::testing
