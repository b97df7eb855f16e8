#pragma once

// A program run as a child process by a test: started with extra environment
// variables, its standard output and error appended to a file, stopped with SIGTERM and always
// reaped (killed if still running when the object goes).

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvqxia::testing {

class ChildProcess {
 public:
  // Where a process reads its input and writes its errors, when not as by default (standard input
  // inherited, standard error into the output file).
  struct Streams {
    std::string input_file;
    std::string error_file;
  };

  // Starts argv[0] with `argv`; `environment` adds to (or replaces in) the test's own; standard
  // output is appended to `output_file`. Throws std::runtime_error when the program cannot be
  // started.
  ChildProcess(const std::vector<std::string>& argv,
               const std::map<std::string, std::string>& environment,
               const std::string& output_file, const Streams& streams = {});
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // Whether the process has not ended yet (an ended one is reaped here).
  bool Running();

  // Sends SIGTERM and waits at most `limit`: the exit code (128 + signal for a killed process),
  // or nothing when the process is still running.
  std::optional<int> Terminate(std::chrono::milliseconds limit);

  // Waits at most `limit` for the process to end by itself; the exit code as Terminate.
  std::optional<int> WaitForExit(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

// Polls `done` every 20 ms until it is true (true) or `limit` has passed (false).
template <typename Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace corvqxia::testing
