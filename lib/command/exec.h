#pragma once

// The steps of a script run that the runners share: the script's temporary file, the interpreter
// run with its watcher, and the killing of a process tree.

#include <string>
#include <vector>

#include "lib/command/runner.h"
#include "lib/platform/process.h"
#include "lib/utils/duration.h"
#include "lib/utils/error.h"
#include "lib/utils/signal.h"

namespace corvqxia::command {

// Writes the Base64 `content` (line breaks anywhere in it are skipped), decoded and unchanged, to a
// new file (mode 0600) in the service account's temporary folder, named after `pattern` with its
// star replaced by a random decimal number. Its full path; "create temp file failed: ..." or
// "prepare command failed: ..." (bad Base64, a failed write; no file is left behind), logged.
Result<std::string> prepareTempFile(const std::string& pattern, const std::string& content);

// Runs `program` (looked up on PATH) with `arguments`, in a control group of its own made under
// `options.cgroupParent` where that can be done (noted in `options.containmentLog`), and collects
// its standard output and error, interleaved as written, within `outputLimit` bytes
// (BoundedOutput). A watcher thread waits, with `options.wait`, for the run to end or `timeout`
// (zero or less: already passed) to pass and kills the job's processes (its control group, its
// process group) when the job context `job` ends or the time-out passes. Once the program has
// ended, output is read for at most `options.outputWaitAfterEnd` more; then whatever the program
// left running is ended and its control group removed. A non-zero exit code is a successful run;
// the error is ErrAborted() when `job` ended, ErrCommandTimeout() when the time-out passed
// (whenever the process did not exit with 0), or the start error with exit code -1.
RunResult execCmd(Duration timeout, const Context& job, const std::string& program,
                  const std::vector<std::string>& arguments, const RunnerOptions& options,
                  std::size_t outputLimit);

// Ends `process` and every process it started, by force.
Error kill(const platform::ChildProcess& process);

}  // namespace corvqxia::command
