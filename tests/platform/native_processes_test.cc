// Listing and ending processes of the Linux computer, on real child processes.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include "lib/platform/native/processes.h"
#include "tests/support/result_matchers.h"

namespace corvqxia::platform::native {
namespace {

using namespace std::chrono_literals;

// A child that sleeps until killed, ignoring SIGTERM when asked to.
pid_t StartSleeper(bool ignore_term) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (ignore_term) std::signal(SIGTERM, SIG_IGN);
    for (;;) ::pause();
  }
  return pid;
}

// The signal that ended the child, once it has ended; 0 when it ended otherwise.
int EndingSignal(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

TEST(NativeProcessesTest, ListsThisProcessWithItsUids) {
  const Result<std::vector<ProcessRecord>> processes = ListProcesses();
  ASSERT_THAT(processes, testing::IsOk());
  const auto self = std::find_if(processes->begin(), processes->end(),
                                 [](const ProcessRecord& p) { return p.pid == ::getpid(); });
  ASSERT_NE(self, processes->end());
  EXPECT_EQ(self->real_uid, ::getuid());
  EXPECT_EQ(self->effective_uid, ::geteuid());
}

TEST(NativeProcessesTest, EndsTheChosenProcessesWithTermThenKillAndNoOther) {
  // An ignored SIGTERM also hides the SIGTERM that ended the first child's "pause" otherwise.
  struct Case {
    bool ignore_term;
    int ended_by;
  };
  for (const Case& c : {Case{false, SIGTERM}, Case{true, SIGKILL}}) {
    const pid_t chosen = StartSleeper(c.ignore_term);
    const pid_t other = StartSleeper(false);
    // Let the first child set its disposition before the signal comes.
    std::this_thread::sleep_for(50ms);
    const Result<std::size_t> ended =
        EndProcesses([&](const ProcessRecord& p) { return p.pid == chosen; }, 200ms);
    ASSERT_THAT(ended, testing::IsOk());
    EXPECT_EQ(*ended, 1u);
    EXPECT_EQ(EndingSignal(chosen), c.ended_by) << c.ignore_term;
    EXPECT_EQ(::kill(other, 0), 0) << "a process that was not chosen was signalled";
    ::kill(other, SIGKILL);
    EndingSignal(other);
  }
}

TEST(NativeProcessesTest, NeverEndsThisProcessAndReportsAnUnreadableProcRoot) {
  const Result<std::size_t> ended = EndProcesses([](const ProcessRecord&) { return false; }, 1ms);
  ASSERT_THAT(ended, testing::IsOk());
  EXPECT_EQ(*ended, 0u);
  const Result<std::size_t> self =
      EndProcesses([](const ProcessRecord& p) { return p.pid == ::getpid(); }, 1ms);
  ASSERT_THAT(self, testing::IsOk());
  EXPECT_EQ(*self, 0u);
  EXPECT_FALSE(ListProcesses("/nonexistent/proc").ok());
}

}  // namespace
}  // namespace corvqxia::platform::native
