#include "lib/platform/native/account_tools.h"

#include <fmt/format.h>

#include <array>
#include <memory>

#include "lib/platform/process.h"
#include "lib/platform/windows_error.h"

namespace corvqxia::platform::native {
namespace {

Result<ToolRun> Run(const std::string& program, const std::vector<std::string>& arguments,
                    std::string_view input) {
  ASSIGN_OR_RETURN(const std::unique_ptr<ChildProcess> child,
                   ChildProcess::Start(program, arguments, input));
  ToolRun run;
  std::array<char, 1024> buffer;
  for (;;) {
    // The programs start nothing that outlives them: the output ends with them.
    ASSIGN_OR_RETURN(const std::size_t count, child->ReadOutput(buffer, Duration::zero()));
    if (count == 0) break;
    run.output.append(buffer.data(), std::min(count, kMaxToolOutput - run.output.size()));
  }
  ASSIGN_OR_RETURN(const std::optional<int> exit_code, child->Wait());
  if (!exit_code) return Error::New(fmt::format("{} was ended by a signal", program));
  run.exit_code = *exit_code;
  while (!run.output.empty() && (run.output.back() == '\n' || run.output.back() == ' ')) {
    run.output.pop_back();
  }
  return run;
}

}  // namespace

Result<ToolRun> RunAccountTool(const std::string& program,
                               const std::vector<std::string>& arguments, std::string_view input) {
  Result<ToolRun> run = Run(program, arguments, input);
  // The system's error numbers are no Windows statuses: the message alone.
  if (!run.ok()) return Error::New(run.error().Message());
  return run;
}

Error ToolOutcome(const std::string& program, const ToolRun& run,
                  std::initializer_list<ExitStatus> statuses, const std::string& context) {
  if (run.exit_code == 0) return {};
  for (const ExitStatus& status : statuses) {
    if (status.exit_code == run.exit_code) return WindowsError(context, status.windows_status);
  }
  return Error::New(
      fmt::format("{}: {} exited with {}: {}", context, program, run.exit_code, run.output));
}

}  // namespace corvqxia::platform::native
