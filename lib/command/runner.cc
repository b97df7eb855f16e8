#include "lib/command/runner.h"

#include "lib/command/bounded_output.h"
#include "lib/command/exec.h"
#include "lib/command/log.h"
#include "lib/platform/file.h"

namespace corvqxia::command {
namespace {

// The script's temporary file, deleted however the run ends (a failing delete is ignored).
class TempScript {
 public:
  explicit TempScript(std::string path) : path_(std::move(path)) {}
  ~TempScript() { (void)platform::RemoveFile(path_); }
  TempScript(const TempScript&) = delete;
  TempScript& operator=(const TempScript&) = delete;

 private:
  const std::string path_;
};

}  // namespace

const Error& ErrAborted() {
  static const Error error = Error::New("aborted");
  return error;
}

const Error& ErrCommandTimeout() {
  static const Error error = Error::New("commandTimeout");
  return error;
}

ScriptRunner::ScriptRunner(Interpreter interpreter, RunnerOptions options)
    : interpreter_(std::move(interpreter)),
      options_(std::move(options)),
      outputLimit_(kDefaultOutputLimit) {}

void ScriptRunner::SetLogSizeLimit(std::int64_t logSizeLimit) {
  outputLimit_ = OutputLimit(logSizeLimit);
}

RunResult ScriptRunner::Run(Duration timeout, const Context& job, const std::string& content) {
  Result<std::string> path = prepareTempFile(interpreter_.pattern, content);
  if (!path.ok()) return {std::string(), -1, path.error()};
  const TempScript script(*path);
  std::vector<std::string> arguments = interpreter_.arguments;
  arguments.push_back(*path);
  return execCmd(timeout, job, interpreter_.program, arguments, options_, outputLimit_);
}

PowershellRunner::PowershellRunner(RunnerOptions options)
    : ScriptRunner(
          {"qxiacmd-*.ps1", "Powershell.exe", {"-executionpolicy", "remotesigned", "-File"}},
          std::move(options)) {}

BatchRunner::BatchRunner(RunnerOptions options)
    : ScriptRunner({"qxiacmd-*.bat", "cmd.exe", {"/C"}}, std::move(options)) {}

std::unique_ptr<IRunner> RunnerFactory::CreateRunner(const std::string& scriptType) {
  if (scriptType == "powershell") return std::make_unique<PowershellRunner>(options_);
  if (scriptType == "batch") return std::make_unique<BatchRunner>(options_);
  Log().Error("unknown content type : {}", scriptType);
  return nullptr;
}

}  // namespace corvqxia::command
