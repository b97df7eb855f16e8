#pragma once

// The shadow-utils programs through which the native machine changes accounts and groups: never an
// edit of /etc/passwd and its siblings by hand, so that their locks, backups, caches and checks
// stay shadow-utils' own. Each is run by its absolute path with a fixed argument list, never
// through a shell; a name always follows "--", so that it cannot read as an option.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/error.h"

namespace corvqxia::platform::native {

inline constexpr char kUseradd[] = "/usr/sbin/useradd";
inline constexpr char kUsermod[] = "/usr/sbin/usermod";
inline constexpr char kUserdel[] = "/usr/sbin/userdel";
inline constexpr char kGroupmod[] = "/usr/sbin/groupmod";
inline constexpr char kChpasswd[] = "/usr/sbin/chpasswd";
// Debian and Fedora alike install gpasswd with the programs any user may run.
inline constexpr char kGpasswd[] = "/usr/bin/gpasswd";

// The exit codes that the layers above tell apart.
inline constexpr int kToolBadArgument = 3;
inline constexpr int kToolUidTaken = 4;
inline constexpr int kToolNotFound = 6;
inline constexpr int kToolInUse = 8;
inline constexpr int kToolNameTaken = 9;

// How a program ended: its exit code and the start of what it wrote.
struct ToolRun {
  int exit_code = 0;
  std::string output;  // standard output and error, at most kMaxToolOutput bytes
};

inline constexpr std::size_t kMaxToolOutput = 4096;

// Runs `program` with `arguments` and `input` on its standard input (at most kMaxChildInput
// bytes; none: the null device) and waits for it. An error when it cannot be started or a signal
// ended it.
Result<ToolRun> RunAccountTool(const std::string& program,
                               const std::vector<std::string>& arguments,
                               std::string_view input = {});

// An exit code of a program and the Windows status it stands for.
struct ExitStatus {
  int exit_code;
  int windows_status;
};

// The outcome of `run` as the account calls report it: nothing for exit code 0; the Windows status
// that `statuses` gives the exit code, with `context`; otherwise an error without a status that
// names the program, its exit code and what it wrote ("useradd: cannot lock /etc/passwd; try
// again later."), since Windows has no code that says as much.
Error ToolOutcome(const std::string& program, const ToolRun& run,
                  std::initializer_list<ExitStatus> statuses, const std::string& context);

}  // namespace corvqxia::platform::native
