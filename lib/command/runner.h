#pragma once

// Script runners: one command's script written to a temporary file and run by the machine's
// interpreter of its type (platform::FindScriptInterpreter) with a time-out and the job's
// cancellation, in a control group of its own where one can be made, its output collected within a
// limit.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/platform/process.h"
#include "lib/platform/script_interpreter.h"
#include "lib/utils/duration.h"
#include "lib/utils/error.h"
#include "lib/utils/signal.h"

namespace corvqxia::command {

// The run ended because its job context ended (a stop request).
const Error& ErrAborted();
// The run ended because its time-out passed.
const Error& ErrCommandTimeout();

// How a run ended: everything the script printed (standard output and error interleaved, within
// the output limit), its exit code (-1 when it has none) and an error: ErrAborted(),
// ErrCommandTimeout(), or any other when the script was not run. A script that exits with a
// non-zero code ran successfully.
struct RunResult {
  std::string output;
  int exitCode = -1;
  Error error;
};

// Waits until `context` is cancelled (true) or `limit`, zero or more, has passed (false). Tests
// put a fake in its place that lets the limit pass when they say.
using WaitFunc = std::function<bool(const Context& context, Duration limit)>;

// How long a run still reads the output once the script's process has ended, by itself or
// killed. A process the script started that left its process group (a daemon, a child started with
// setsid) may hold the output open for ever; it must not keep the job running nor the runner
// worker busy. What it prints within this time is kept. Where the job has a control group of its
// own, a time-out or stop kills every process of the group and the output ends with them; where it
// has none, only the process group is killed, and the reading stops this long after the kill
// ended the script's process: the bound within which the worker is free again.
inline constexpr Duration kOutputWaitAfterEnd = std::chrono::seconds(2);

// Logs which way the jobs of one set of runners are contained: once, and again when it changes.
class ContainmentLog {
 public:
  // Notes a job started with `cgroupParent` whose control group is `jobCgroup` (its folder, or why
  // it has none); without one, the log tells `outputWait`, the bound after a kill.
  void Note(const Result<std::string>& cgroupParent, const Result<std::string>& jobCgroup,
            Duration outputWait);

 private:
  enum Way { kUnknown, kOwnCgroup, kProcessGroup };
  std::atomic<Way> logged_{kUnknown};
};

// What the runners are made with.
struct RunnerOptions {
  WaitFunc wait = [](const Context& context, Duration limit) { return context.WaitFor(limit); };
  Duration outputWaitAfterEnd = kOutputWaitAfterEnd;
  // The control group under which each job gets one of its own (by default the agent's own), or
  // why there is none; a folder that is no cgroup2 folder gives none either.
  Result<std::string> cgroupParent = platform::OwnCgroup();
  // Shared by the copies of these options, so that the runners of one factory log once which way
  // their jobs are contained (again only when it changes).
  std::shared_ptr<ContainmentLog> containmentLog = std::make_shared<ContainmentLog>();
};

class IRunner {
 public:
  virtual ~IRunner() = default;

  // Runs the Base64 `content` (standard Base64 with padding; line breaks anywhere are skipped)
  // for at most `timeout`, killing its whole process tree when `job` ends first.
  virtual RunResult Run(Duration timeout, const Context& job, const std::string& content) = 0;

  // The command's `LogSizeLimit`, in bytes, for the runs that follow: the output kept is the first
  // and the last bytes within it (zero or less: within kDefaultOutputLimit).
  virtual void SetLogSizeLimit(std::int64_t logSizeLimit) = 0;
};

class IRunnerFactory {
 public:
  virtual ~IRunnerFactory() = default;

  // The runner of `scriptType` ("powershell", "batch" or "shell"); none for any other, logged as
  // an error "unknown content type : <type>".
  virtual std::unique_ptr<IRunner> CreateRunner(const std::string& scriptType) = 0;
};

// Runs scripts of one type, written to a temporary file named after `pattern` (such as
// "qxiacmd-*.ps1"), with the machine's interpreter of `type`, found at each run. Where the machine
// has none, the run fails with a result text that names the missing interpreter.
class ScriptRunner final : public IRunner {
 public:
  ScriptRunner(platform::ScriptType type, std::string pattern, RunnerOptions options = {});

  RunResult Run(Duration timeout, const Context& job, const std::string& content) override;
  void SetLogSizeLimit(std::int64_t logSizeLimit) override;

 private:
  const platform::ScriptType type_;
  const std::string pattern_;
  const RunnerOptions options_;
  std::size_t outputLimit_;
};

// The standard runners by script type: "powershell" (qxiacmd-*.ps1), "batch" (qxiacmd-*.bat) and
// "shell" (qxiacmd-*.sh, a POSIX shell script).
class RunnerFactory final : public IRunnerFactory {
 public:
  explicit RunnerFactory(RunnerOptions options = {}) : options_(std::move(options)) {}

  std::unique_ptr<IRunner> CreateRunner(const std::string& scriptType) override;

 private:
  const RunnerOptions options_;
};

}  // namespace corvqxia::command
