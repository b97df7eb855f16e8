#include "lib/command/exec.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>

#include "lib/command/bounded_output.h"
#include "lib/command/log.h"
#include "lib/crypto/base64.h"
#include "lib/platform/file.h"

namespace corvqxia::command {
namespace {

// The size of one read of the output pipe.
constexpr std::size_t kReadSize = 64 * 1024;

Error logged(Error error) {
  Log().Error("{}", error);
  return error;
}

Result<crypto::SecretBytes> decodeContent(const std::string& content) {
  std::string text;
  text.reserve(content.size());
  std::copy_if(content.begin(), content.end(), std::back_inserter(text),
               [](char c) { return c != '\r' && c != '\n'; });
  return crypto::Base64Decode(text);
}

Error writeScript(platform::File& file, const std::string& content) {
  Result<crypto::SecretBytes> script = decodeContent(content);
  if (!script.ok()) return script.error();
  RETURN_IF_ERROR(
      file.Write(std::string_view(reinterpret_cast<const char*>(script->data()), script->size())));
  return file.Close();
}

}  // namespace

Result<std::string> prepareTempFile(const std::string& pattern, const std::string& content) {
  Result<std::unique_ptr<platform::File>> file =
      platform::File::CreateTemp(platform::TempDirectory(), pattern, 0600);
  if (!file.ok()) return logged(Error::Prefix("create temp file failed", file.error()));
  const std::string path = (*file)->path();
  if (Error error = writeScript(**file, content)) {
    (void)(*file)->Close();
    (void)platform::RemoveFile(path);
    return logged(Error::Prefix("prepare command failed", error));
  }
  return path;
}

Error kill(const platform::ChildProcess& process) { return process.KillTree(); }

RunResult execCmd(Duration timeout, const Context& job, const std::string& program,
                  const std::vector<std::string>& arguments, const RunnerOptions& options,
                  std::size_t outputLimit) {
  BoundedOutput output(outputLimit);
  const Context timeoutCtx = job.Child();
  Result<std::unique_ptr<platform::ChildProcess>> started = platform::ChildProcess::Start(
      program, arguments, {}, options.cgroupParent.ok() ? *options.cgroupParent : std::string());
  if (!started.ok()) return {std::string(), -1, started.error()};
  platform::ChildProcess& process = **started;
  options.containmentLog->Note(options.cgroupParent, process.cgroup(), options.outputWaitAfterEnd);

  // Set by the watcher before it ends, read after it was joined.
  bool deadlinePassed = false;
  std::thread watcher([&] {
    const bool ended = options.wait(timeoutCtx, std::max(timeout, Duration::zero()));
    if (!job.Cancelled()) {
      if (ended) return;  // the run ended first
      deadlinePassed = true;
    }
    if (Error error = kill(process)) Log().Warning("kill: {}", error);
  });

  std::array<char, kReadSize> buffer;
  for (;;) {
    Result<std::size_t> count = process.ReadOutput(buffer, options.outputWaitAfterEnd);
    if (!count.ok()) {
      Log().Warning("{}", count.error());
      break;
    }
    if (*count == 0) break;
    output.Append(std::string_view(buffer.data(), *count));
  }
  Result<std::optional<int>> exit = process.Wait();
  timeoutCtx.Cancel();
  watcher.join();
  // What the script left running ends with the job, and its control group goes.
  if (Error error = process.End()) Log().Warning("end job processes: {}", error);

  if (exit.ok() && exit->has_value() && **exit == 0) return {output.Text(), 0, Error()};
  const int exitCode = exit.ok() ? exit->value_or(-1) : -1;
  if (job.Cancelled()) return {output.Text(), exitCode, ErrAborted()};
  if (deadlinePassed) return {output.Text(), exitCode, ErrCommandTimeout()};
  return {output.Text(), exitCode, Error()};
}

}  // namespace corvqxia::command
