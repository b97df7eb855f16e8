#include "lib/command/runner.h"

#include <string_view>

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

// A script type of the commands: its name, the machine's type and the temporary file's pattern.
struct ScriptKind {
  std::string_view name;
  platform::ScriptType type;
  const char* pattern;
};

constexpr ScriptKind kScriptKinds[] = {
    {"powershell", platform::ScriptType::kPowershell, "qxiacmd-*.ps1"},
    {"batch", platform::ScriptType::kBatch, "qxiacmd-*.bat"},
    {"shell", platform::ScriptType::kShell, "qxiacmd-*.sh"},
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

void ContainmentLog::Note(const Result<std::string>& cgroupParent,
                          const Result<std::string>& jobCgroup, Duration outputWait) {
  const Way way = jobCgroup.ok() ? kOwnCgroup : kProcessGroup;
  if (logged_.exchange(way) == way) return;
  if (way == kOwnCgroup) {
    Log().Info(
        "script jobs run each in a control group of its own under {}; a time-out or stop "
        "ends every process of the group",
        *cgroupParent);
    return;
  }
  // Without a parent the job was given none: the parent's error says why.
  Log().Warning(
      "script jobs run without a control group of their own ({}): a time-out or stop "
      "ends their process group only, and their output is read for at most {} after",
      cgroupParent.ok() ? jobCgroup.error() : cgroupParent.error(), DurationText(outputWait));
}

ScriptRunner::ScriptRunner(platform::ScriptType type, std::string pattern, RunnerOptions options)
    : type_(type),
      pattern_(std::move(pattern)),
      options_(std::move(options)),
      outputLimit_(kDefaultOutputLimit) {}

void ScriptRunner::SetLogSizeLimit(std::int64_t logSizeLimit) {
  outputLimit_ = OutputLimit(logSizeLimit);
}

RunResult ScriptRunner::Run(Duration timeout, const Context& job, const std::string& content) {
  Result<platform::ScriptInterpreter> interpreter = platform::FindScriptInterpreter(type_);
  // The job's result text says what is missing.
  if (!interpreter.ok()) return {interpreter.error().Message(), -1, interpreter.error()};
  Result<std::string> path = prepareTempFile(pattern_, content);
  if (!path.ok()) return {std::string(), -1, path.error()};
  const TempScript script(*path);
  std::vector<std::string> arguments = interpreter->arguments;
  arguments.push_back(*path);
  return execCmd(timeout, job, interpreter->program, arguments, options_, outputLimit_);
}

std::unique_ptr<IRunner> RunnerFactory::CreateRunner(const std::string& scriptType) {
  for (const ScriptKind& kind : kScriptKinds) {
    if (scriptType == kind.name)
      return std::make_unique<ScriptRunner>(kind.type, kind.pattern, options_);
  }
  Log().Error("unknown content type : {}", scriptType);
  return nullptr;
}

}  // namespace corvqxia::command
