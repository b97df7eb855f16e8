#pragma once

// Script runners: one command's script written to a temporary file and run by its interpreter
// ("Powershell.exe" or "cmd.exe", looked up on PATH) with a time-out and the job's cancellation,
// its output collected within a limit.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
// killed. A process the script started that left its process tree (a daemon, a child started with
// setsid) may hold the output open for ever; it must not keep the job running nor the runner
// worker busy. What it prints within this time is kept.
inline constexpr Duration kOutputWaitAfterEnd = std::chrono::seconds(2);

// What the runners are made with.
struct RunnerOptions {
  WaitFunc wait = [](const Context& context, Duration limit) { return context.WaitFor(limit); };
  Duration outputWaitAfterEnd = kOutputWaitAfterEnd;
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

  // The runner of `scriptType` ("powershell" or "batch"); none for any other, logged as an error
  // "unknown content type : <type>".
  virtual std::unique_ptr<IRunner> CreateRunner(const std::string& scriptType) = 0;
};

// A script type's temporary file and interpreter command line (the file's path comes last).
struct Interpreter {
  std::string pattern;
  std::string program;
  std::vector<std::string> arguments;
};

// Runs scripts of one type with its interpreter.
class ScriptRunner : public IRunner {
 public:
  RunResult Run(Duration timeout, const Context& job, const std::string& content) override;
  void SetLogSizeLimit(std::int64_t logSizeLimit) override;

 protected:
  ScriptRunner(Interpreter interpreter, RunnerOptions options);

 private:
  const Interpreter interpreter_;
  const RunnerOptions options_;
  std::size_t outputLimit_;
};

// "qxiacmd-*.ps1" run as Powershell.exe -executionpolicy remotesigned -File PATH.
class PowershellRunner final : public ScriptRunner {
 public:
  explicit PowershellRunner(RunnerOptions options = {});
};

// "qxiacmd-*.bat" run as cmd.exe /C PATH.
class BatchRunner final : public ScriptRunner {
 public:
  explicit BatchRunner(RunnerOptions options = {});
};

// The standard runners by script type.
class RunnerFactory final : public IRunnerFactory {
 public:
  explicit RunnerFactory(RunnerOptions options = {}) : options_(std::move(options)) {}

  std::unique_ptr<IRunner> CreateRunner(const std::string& scriptType) override;

 private:
  const RunnerOptions options_;
};

}  // namespace corvqxia::command
