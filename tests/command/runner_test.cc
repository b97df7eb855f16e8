#include "lib/command/runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "lib/command/bounded_output.h"
#include "lib/command/exec.h"
#include "lib/crypto/base64.h"
#include "lib/platform/machine_kind.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/temp_machine_root.h"
#include "tests/support/test_cgroup.h"

namespace corvqxia::command {
namespace {

using namespace std::chrono_literals;

// Long enough for a script to start on a loaded machine; no run waits for it unless it fails.
constexpr std::chrono::milliseconds kPatience = 20s;

std::string Encode(const std::string& script) {
  return crypto::Base64Encode(
      std::span(reinterpret_cast<const std::uint8_t*>(script.data()), script.size()));
}

// A time-out that passes only when the test says so.
class FakeTimer {
 public:
  WaitFunc Func() {
    return [this](const Context& context, Duration limit) {
      limit_ = limit.count();
      waiting_.Fire();
      WaitForAnyStop({context.token(), expired_.token()}, kNoLimit);
      return context.Cancelled();
    };
  }
  void Expire() { expired_.Fire(); }
  // The limit the watcher waits with, once it waits.
  Duration Limit() {
    EXPECT_TRUE(waiting_.WaitFor(kPatience));
    return Duration(limit_.load());
  }

 private:
  Signal expired_;
  Signal waiting_;
  std::atomic<Duration::rep> limit_{0};
};

using testing::ProcessEnded;

// The machine selected while it lives; the emulated one again afterwards.
class MachineSelected {
 public:
  explicit MachineSelected(platform::MachineKind kind) {
    platform::SelectMachine({.kind = kind, .admin_group = "sudo"});
  }
  ~MachineSelected() { platform::SelectMachine({}); }
  MachineSelected(const MachineSelected&) = delete;
  MachineSelected& operator=(const MachineSelected&) = delete;
};

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldPath_ = ::getenv("PATH");
    ::setenv("PATH", (std::string(CORVQXIA_INTERPRETERS_DIR) + ":" + oldPath_).c_str(), 1);
    ::setenv("TMPDIR", temp_.path().c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    ::unsetenv("TMPDIR");
  }

  RunResult Run(const std::string& type, const std::string& script, Duration timeout = 60s) {
    std::unique_ptr<IRunner> runner = factory_.CreateRunner(type);
    return runner->Run(timeout, job_, Encode(script));
  }

  // The files left in the temporary folder.
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temp_.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // The test's own control group as the jobs' parent, or why there is none.
  Result<std::string> CgroupParent() const {
    if (cgroup_.available()) return cgroup_.path();
    return Error::New(cgroup_.missing());
  }

  testing::TempMachineRoot root_;
  testing::LogCapture log_{root_};
  testing::TempFolder temp_{"runner-temp"};
  testing::TempFolder work_{"runner-work"};
  testing::TestCgroup cgroup_;
  std::string oldPath_;
  FakeTimer timer_;
  RunnerFactory factory_{RunnerOptions{.wait = timer_.Func(), .cgroupParent = CgroupParent()}};
  Context job_;
};

TEST_F(RunnerTest, UnknownScriptTypeHasNoRunner) {
  for (const char* type : {"python", "Powershell", "", "bat"}) {
    EXPECT_EQ(factory_.CreateRunner(type), nullptr) << type;
    EXPECT_TRUE(log_.Logged("error", std::string("unknown content type : ") + type)) << type;
  }
}

TEST_F(RunnerTest, BatchExitCodeIsNotAnError) {
  const RunResult result = Run("batch", "echo hello\nexit 3\n");
  EXPECT_EQ(result.output, "hello\n");
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_TRUE(result.error.ok()) << result.error.Message();
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(RunnerTest, StandardErrorIsInterleavedInOrder) {
  for (const char* type : {"powershell", "batch"}) {
    const RunResult result =
        Run(type, "echo one\necho two >&2\necho three\necho four >&2\nexit 0\n");
    EXPECT_EQ(result.output, "one\ntwo\nthree\nfour\n") << type;
    EXPECT_EQ(result.exitCode, 0) << type;
    EXPECT_TRUE(result.error.ok()) << result.error.Message();
  }
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(RunnerTest, ContentWithLineBreaksDecodesToTheSameScript) {
  // Bytes that a character-set conversion would change, too.
  const std::string script =
      "printf 'caf\\303\\251\\n'\n# \xff\xfe\x01\r\n" + std::string(200, '#');
  const std::string plain = Encode(script);
  std::string crlf;
  std::string lf;
  for (std::size_t i = 0; i < plain.size(); i += 76) {
    crlf += plain.substr(i, 76) + "\r\n";
    lf += "\n" + plain.substr(i, 76);
  }
  for (const std::string& content : {plain, crlf, lf}) {
    Result<std::string> path = prepareTempFile("qxiacmd-*.bat", content);
    ASSERT_TRUE(path.ok()) << path.error().Message();
    EXPECT_EQ(testing::ReadWholeFile(*path), script);
    std::filesystem::remove(*path);
    const RunResult result = factory_.CreateRunner("batch")->Run(60s, job_, content);
    EXPECT_EQ(result.output, "caf\xc3\xa9\n");
  }
}

TEST_F(RunnerTest, TempFileIsNewPrivateAndNamedAfterThePattern) {
  Result<std::string> first = prepareTempFile("qxiacmd-*.ps1", Encode("exit 0"));
  Result<std::string> second = prepareTempFile("qxiacmd-*.ps1", Encode("exit 0"));
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, *second);
  const std::filesystem::path path(*first);
  EXPECT_EQ(path.parent_path(), temp_.path());
  EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex(R"(qxiacmd-[0-9]+\.ps1)")))
      << path;
  struct stat info {};
  ASSERT_EQ(::stat(first->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(RunnerTest, BadBase64FailsBeforeAnyProcess) {
  const std::string marker = work_.Join("ran");
  const std::string script = Encode("touch " + marker);
  for (const std::string& content : {"!!!!" + script, script + "=", script.substr(1),
                                     script.substr(0, 4) + "=" + script.substr(4)}) {
    const RunResult result = factory_.CreateRunner("powershell")->Run(60s, job_, content);
    EXPECT_TRUE(result.error.Message().starts_with("prepare command failed: illegal base64 data"))
        << result.error.Message();
    EXPECT_TRUE(log_.Logged("error", result.error.Message()));
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.output, "");
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(RunnerTest, UnwritableTempFolderFailsBeforeAnyProcess) {
  ::setenv("TMPDIR", work_.Join("missing").c_str(), 1);
  const RunResult result = Run("batch", "exit 0");
  EXPECT_TRUE(result.error.Message().starts_with("create temp file failed: open "))
      << result.error.Message();
  EXPECT_EQ(result.exitCode, -1);
}

TEST_F(RunnerTest, MissingInterpreterIsAStartError) {
  ::setenv("PATH", work_.path().c_str(), 1);
  const RunResult result = Run("batch", "exit 0");
  EXPECT_EQ(result.error.Message(), "start cmd.exe: No such file or directory");
  EXPECT_EQ(result.exitCode, -1);
  EXPECT_TRUE(TempFiles().empty());
}

// "shell" scripts run with /bin/sh, by its absolute path, on either machine: a search path without
// the stand-ins or a shell changes nothing.
TEST_F(RunnerTest, ShellScriptsRunWithTheShellOnBothMachines) {
  ::setenv("PATH", work_.path().c_str(), 1);
  for (const platform::MachineKind kind :
       {platform::MachineKind::kEmulated, platform::MachineKind::kNative}) {
    SCOPED_TRACE(platform::MachineKindName(kind));
    const MachineSelected machine(kind);
    // Builtins only: the script file as the shell's $0, the running program as the shell.
    const RunResult result = Run("shell",
                                 "printf '%s|' \"$0\"\n"
                                 "[ /proc/$$/exe -ef /bin/sh ] && printf 'sh|'\n"
                                 "echo oops >&2\nexit 7\n");
    EXPECT_TRUE(std::regex_match(result.output,
                                 std::regex(temp_.path() + R"(/qxiacmd-[0-9]+\.sh\|sh\|oops\n)")))
        << result.output;
    EXPECT_EQ(result.exitCode, 7);
    EXPECT_TRUE(result.error.ok()) << result.error.Message();
    EXPECT_TRUE(TempFiles().empty());
  }
}

// The native machine has no cmd.exe, and pwsh only where it is installed: without it the job fails
// before anything runs, with a result text that names what is missing.
TEST_F(RunnerTest, NativeMachineWithoutTheInterpreterFailsNamingIt) {
  if (std::filesystem::exists("/usr/bin/pwsh")) GTEST_SKIP() << "pwsh is installed here";
  const MachineSelected machine(platform::MachineKind::kNative);
  // The stand-ins are no native interpreters.
  const std::string marker = work_.Join("ran");
  for (const auto& [type, missing] : std::vector<std::pair<std::string, std::string>>{
           {"powershell", "powershell scripts need pwsh, which is not installed"},
           {"batch", "batch scripts need cmd.exe, the Windows command interpreter"}}) {
    SCOPED_TRACE(type);
    const RunResult result = Run(type, "touch " + marker + "\n");
    EXPECT_TRUE(result.output.starts_with(missing)) << result.output;
    EXPECT_EQ(result.output, result.error.Message());
    EXPECT_FALSE(result.error.ok());
    EXPECT_FALSE(result.error.Is(ErrAborted()) || result.error.Is(ErrCommandTimeout()));
    EXPECT_EQ(result.exitCode, -1);
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(TempFiles().empty());
}

// Where pwsh is on the search path, the native machine runs PowerShell scripts with it.
TEST_F(RunnerTest, NativeMachineRunsPowershellWithPwsh) {
  const MachineSelected machine(platform::MachineKind::kNative);
  // A pwsh that shows its command line and runs the file with the shell.
  const std::string pwsh =
      work_.WriteFile("pwsh",
                      "#!/bin/sh\nfor word; do printf '%s|' \"$word\"; done\necho\n"
                      "eval last=\\${$#}\nexec /bin/sh \"$last\"\n");
  ASSERT_EQ(::chmod(pwsh.c_str(), 0700), 0);
  ::setenv("PATH", work_.path().c_str(), 1);
  const RunResult result = Run("powershell", "echo from the script\nexit 4\n");
  EXPECT_TRUE(std::regex_match(
      result.output, std::regex("-NoLogo\\|-NoProfile\\|-NonInteractive\\|-File\\|" + temp_.path() +
                                R"(/qxiacmd-[0-9]+\.ps1\|\nfrom the script\n)")))
      << result.output;
  EXPECT_EQ(result.exitCode, 4);
  EXPECT_TRUE(TempFiles().empty());
}

// A script that prints, starts a child that ignores SIGTERM, notes the child's id and sleeps.
class HangingScriptTest : public RunnerTest {
 protected:
  std::future<RunResult> Start() {
    // The id is noted after everything the test expects to see printed.
    const std::string script =
        "echo started\n(trap '' TERM; exec sleep 300) &\nchild=$!\n"
        "echo after\necho $child > " +
        pidFile_ + "\nsleep 30\necho never\n";
    return std::async(std::launch::async, [this, script] { return Run("powershell", script); });
  }

  // The child's id, once the script has noted it.
  pid_t ChildPid() {
    std::string text;
    EXPECT_TRUE(testing::WaitUntil(
        [&] {
          text = testing::ReadWholeFile(pidFile_);
          return text.ends_with("\n");
        },
        kPatience));
    return static_cast<pid_t>(std::stoi(text));
  }

  const std::string pidFile_ = work_.Join("child.pid");
};

TEST_F(HangingScriptTest, TimeOutKillsTheTreeAndKeepsTheOutput) {
  std::future<RunResult> run = Start();
  const pid_t child = ChildPid();
  EXPECT_EQ(timer_.Limit(), 60s);
  timer_.Expire();
  ASSERT_EQ(run.wait_for(kPatience), std::future_status::ready);
  const RunResult result = run.get();
  EXPECT_TRUE(result.error.Is(ErrCommandTimeout())) << result.error.Message();
  EXPECT_EQ(result.output, "started\nafter\n");
  EXPECT_EQ(result.exitCode, -1);
  EXPECT_TRUE(testing::WaitUntil([&] { return ProcessEnded(child); }, kPatience));
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(HangingScriptTest, StopKillsTheTreeAndReportsAborted) {
  std::future<RunResult> run = Start();
  const pid_t child = ChildPid();
  job_.Cancel();
  ASSERT_EQ(run.wait_for(kPatience), std::future_status::ready);
  const RunResult result = run.get();
  EXPECT_TRUE(result.error.Is(ErrAborted())) << result.error.Message();
  EXPECT_EQ(result.output, "started\nafter\n");
  EXPECT_TRUE(testing::WaitUntil([&] { return ProcessEnded(child); }, kPatience));
  EXPECT_TRUE(TempFiles().empty());
}

// A process that is not the test's child, held by a pidfd so that a later process with its id is
// never taken for it; killed when the object goes.
class HeldProcess {
 public:
  HeldProcess() = default;
  HeldProcess(const HeldProcess&) = delete;
  HeldProcess& operator=(const HeldProcess&) = delete;
  ~HeldProcess() {
    if (fd_ < 0) return;
    ::syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0);
    EXPECT_TRUE(testing::WaitUntil([&] { return Ended(); }, kPatience));
    ::close(fd_);
  }

  void Hold(pid_t pid) { fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
  bool held() const { return fd_ >= 0; }
  // Whether it has ended: its pidfd is readable then.
  bool Ended() const {
    pollfd watched{fd_, POLLIN, 0};
    return ::poll(&watched, 1, 0) == 1;
  }

 private:
  int fd_ = -1;
};

// Scripts whose child leaves the process group and session (setsid) and keeps the output pipe open
// while the script ends by itself, by its time-out or by a stop. The run ends with the output so
// far and the temporary file is gone. With a control group of the job's own the child is ended
// with the job and the group removed; without one, only the bounded reading of the output keeps
// the child from holding the run, and the child outlives it.
class EscapedChildTest : public RunnerTest {
 protected:
  void RunCases(const Result<std::string>& cgroupParent, bool childEndsWithTheJob) {
    enum class End { kExit, kTimeOut, kStop };
    struct Case {
      std::string name;
      End end;
      Duration outputWait;
      std::string ending;  // the script's last line
      const Error* error;  // none: success
      int exitCode;
    };
    const Case cases[] = {
        {"exit", End::kExit, 0s, "exit 5", nullptr, 5},
        {"exit after a wait", End::kExit, 100ms, "exit 0", nullptr, 0},
        {"time-out", End::kTimeOut, 100ms, "sleep 30", &ErrCommandTimeout(), -1},
        {"stop", End::kStop, 100ms, "sleep 30", &ErrAborted(), -1},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.name);
      const std::string escapedPid = work_.Join("escaped-" + std::to_string(i));
      const std::string ready = work_.Join("ready-" + std::to_string(i));
      const std::string go = work_.Join("go-" + std::to_string(i));
      // The child notes its own id once it has left the script's session and process group; the
      // script ends once the test holds the child.
      const std::string script =
          "echo started\nsetsid sh -c 'echo $$ > " + escapedPid + ".new && mv " + escapedPid +
          ".new " + escapedPid + " && exec sleep 60' &\nwhile [ ! -e " + escapedPid +
          " ]; do sleep 0.01; done\necho done\ntouch " + ready + "\nwhile [ ! -e " + go +
          " ]; do sleep 0.01; done\n" + c.ending + "\n";
      FakeTimer timer;
      RunnerFactory factory{RunnerOptions{
          .wait = timer.Func(), .outputWaitAfterEnd = c.outputWait, .cgroupParent = cgroupParent}};
      Context job;
      std::future<RunResult> run = std::async(std::launch::async, [&] {
        return factory.CreateRunner("shell")->Run(60s, job, Encode(script));
      });
      // Declared after the run, so that on every way out of this case the script is stopped and
      // then the escaped child killed before the run is waited for.
      HeldProcess escaped;
      struct StopJob {
        Context& job;
        ~StopJob() { job.Cancel(); }
      } stopJob{job};
      ASSERT_TRUE(testing::WaitUntil([&] { return std::filesystem::exists(ready); }, kPatience));
      escaped.Hold(static_cast<pid_t>(std::stoi(testing::ReadWholeFile(escapedPid))));
      ASSERT_TRUE(escaped.held());
      ASSERT_FALSE(escaped.Ended());
      work_.WriteFile("go-" + std::to_string(i), "");
      if (c.end == End::kTimeOut) timer.Expire();
      if (c.end == End::kStop) job.Cancel();

      ASSERT_EQ(run.wait_for(kPatience), std::future_status::ready);
      const RunResult result = run.get();
      if (childEndsWithTheJob) {
        EXPECT_TRUE(escaped.Ended()) << "the escaped child outlived the job";
        EXPECT_TRUE(cgroup_.Children().empty()) << "the job's control group is left";
      } else {
        EXPECT_FALSE(escaped.Ended()) << "the run waited for the escaped child";
      }
      EXPECT_EQ(result.output, "started\ndone\n");
      EXPECT_EQ(result.exitCode, c.exitCode);
      if (c.error == nullptr) {
        EXPECT_TRUE(result.error.ok()) << result.error.Message();
      } else {
        EXPECT_TRUE(result.error.Is(*c.error)) << result.error.Message();
      }
      EXPECT_TRUE(TempFiles().empty());
    }
  }
};

TEST_F(EscapedChildTest, EndsWithTheJobsControlGroup) {
  if (!cgroup_.available()) GTEST_SKIP() << "no control group can be made: " << cgroup_.missing();
  RunCases(cgroup_.path(), true);
}

// A parent folder that is no cgroup2 folder: the job gets no group of its own.
TEST_F(EscapedChildTest, WithoutAControlGroupDoesNotKeepTheRunGoing) {
  RunCases(work_.path(), false);
}

// Each runner factory logs once how its jobs are contained.
TEST_F(RunnerTest, ContainmentIsLoggedOnce) {
  struct Case {
    std::string name;
    Result<std::string> parent;
    std::string level;
    std::string message;
  };
  std::vector<Case> cases = {
      {"no cgroup2 folder", work_.path(), "warning",
       "script jobs run without a control group of their own (" + work_.path() +
           " is no cgroup2 folder): a time-out or stop ends their process group only, and their "
           "output is read for at most 2s after"},
      {"no parent", Error::New("no cgroup2 mount"), "warning",
       "script jobs run without a control group of their own (no cgroup2 mount): a time-out or "
       "stop ends their process group only, and their output is read for at most 2s after"},
  };
  if (cgroup_.available()) {
    cases.push_back({"own group", cgroup_.path(), "info",
                     "script jobs run each in a control group of its own under " + cgroup_.path() +
                         "; a time-out or stop ends every process of the group"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunnerFactory factory{RunnerOptions{.cgroupParent = c.parent}};
    for (int run = 0; run < 2; ++run) {
      EXPECT_EQ(factory.CreateRunner("shell")->Run(60s, job_, Encode("exit 0")).exitCode, 0);
    }
    EXPECT_EQ(log_.Count(c.level, c.message), 1u) << log_.Log();
  }
}

TEST_F(RunnerTest, TimeOutOfZeroOrLessHasPassedAtOnce) {
  RunnerFactory realTime;
  for (const Duration timeout : {Duration::zero(), Duration(-1s)}) {
    const RunResult result =
        realTime.CreateRunner("batch")->Run(timeout, job_, Encode("exec sleep 30\n"));
    EXPECT_TRUE(result.error.Is(ErrCommandTimeout())) << result.error.Message();
  }
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(RunnerTest, OutputIsKeptWithinTheLogSizeLimit) {
  const std::string script = "head -c 50000000 /dev/zero\necho end\n";
  std::unique_ptr<IRunner> runner = factory_.CreateRunner("batch");
  runner->SetLogSizeLimit(1000);
  const RunResult limited = runner->Run(60s, job_, Encode(script));
  EXPECT_EQ(limited.output, std::string(500, '\0') +
                                "\n[output truncated: 49999004 bytes left out]\n" +
                                std::string(496, '\0') + "end\n");
  EXPECT_EQ(limited.exitCode, 0);

  runner->SetLogSizeLimit(0);
  const RunResult unlimited = runner->Run(60s, job_, Encode(script));
  const std::string marker =
      "\n[output truncated: " + std::to_string(50000004 - kDefaultOutputLimit) +
      " bytes left out]\n";
  EXPECT_EQ(unlimited.output.size(), kDefaultOutputLimit + marker.size());
  EXPECT_TRUE(unlimited.output.ends_with(std::string(8, '\0') + "end\n"));
  EXPECT_EQ(unlimited.output.substr(kDefaultOutputLimit / 2, marker.size()), marker);
}

// The script starts as a program of its own: its own process group, no blocked or ignored
// signal although the agent's thread blocks and ignores some, and no inherited descriptor.
TEST_F(RunnerTest, ScriptStartsWithACleanProcessState) {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigset_t previous;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previousQuit {};
  ASSERT_EQ(::sigaction(SIGQUIT, &ignore, &previousQuit), 0);
  constexpr int kLeaked = 57;
  const int open = ::open("/dev/null", O_RDONLY);  // without close-on-exec
  ASSERT_EQ(::dup2(open, kLeaked), kLeaked);
  ::close(open);

  const RunResult result = Run("powershell",
                               "[ \"$(cut -d' ' -f5 /proc/$$/stat)\" = \"$$\" ] && echo own-group\n"
                               // Read by the shell itself: a child reading the shell's status
                               // could catch it while it blocks every signal around a fork.
                               "while IFS= read -r line; do case \"$line\" in\n"
                               "  SigBlk:*|SigIgn:*) echo \"$line\" ;;\n"
                               "esac; done < /proc/$$/status\n"
                               "[ -e /proc/$$/fd/57 ] && echo leaked\n"
                               "exit 0\n");
  ::close(kLeaked);
  ::sigaction(SIGQUIT, &previousQuit, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  std::smatch fields;
  ASSERT_TRUE(
      std::regex_match(result.output, fields,
                       std::regex("own-group\nSigBlk:\t([0-9a-f]{16})\nSigIgn:\t([0-9a-f]{16})\n")))
      << result.output;
  EXPECT_EQ(std::stoull(fields[1], nullptr, 16), 0u);
  // The standard signals (1 to 31); glibc leaves its own two real-time signals ignored in a child.
  EXPECT_EQ(std::stoull(fields[2], nullptr, 16) & 0x7fffffffu, 0u);
}

TEST_F(RunnerTest, ScriptsGetACleanEnvironmentWithoutTheAgents) {
  ::setenv("CORVQXIA_TEST_SECRET", "s3cret", 1);
  ::setenv("HTTPS_PROXY", "http://user:s3cret@proxy:3128", 1);
  const RunResult result = Run("powershell", "env\n");
  ::unsetenv("CORVQXIA_TEST_SECRET");
  ::unsetenv("HTTPS_PROXY");

  ASSERT_TRUE(result.error.ok()) << result.error.Message();
  std::map<std::string, std::string> variables;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find('=');
    variables[line.substr(0, equals)] = equals == std::string::npos ? "" : line.substr(equals + 1);
  }
  std::vector<std::string> names;
  for (const auto& [name, value] : variables) names.push_back(name);
  // PWD is the shell's own.
  EXPECT_EQ(names, (std::vector<std::string>{"CORVQXIA_MACHINE_ROOT", "HOME", "LANG", "LOGNAME",
                                             "PATH", "PWD", "SHELL", "TMPDIR", "USER"}))
      << result.output;
  EXPECT_EQ(variables["PATH"], ::getenv("PATH"));
  EXPECT_EQ(variables["TMPDIR"], temp_.path());
  EXPECT_EQ(variables["LANG"], "C.UTF-8");
  EXPECT_EQ(result.output.find("s3cret"), std::string::npos);
}

TEST_F(RunnerTest, StandInsRefuseOtherCommandLines) {
  const std::string script = work_.WriteFile("script", "echo ran\n");
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
  };
  for (const Case& c : std::vector<Case>{
           {"Powershell.exe", {"-File", script}},
           {"Powershell.exe", {"-executionpolicy", "bypass", "-File", script}},
           {"Powershell.exe", {"-executionpolicy", "remotesigned", "-File", script, "extra"}},
           {"cmd.exe", {"/K", script}},
           {"cmd.exe", {"/C"}},
       }) {
    const RunResult result =
        execCmd(60s, job_, c.program, c.arguments, RunnerOptions{timer_.Func()}, 4096);
    EXPECT_TRUE(result.output.starts_with(c.program + " (stand-in): usage: ")) << result.output;
    EXPECT_EQ(result.exitCode, 64);
  }
}

}  // namespace
}  // namespace corvqxia::command
