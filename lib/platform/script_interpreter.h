#pragma once

// The interpreters that run administrators' scripts, by script type, on the selected machine. The
// emulated machine has the stand-ins of tools/interpreters on the search path; the native machine
// has the POSIX shell, PowerShell where pwsh is installed, and no Windows command interpreter.

#include <string>
#include <vector>

#include "lib/utils/error.h"

namespace corvqxia::platform {

enum class ScriptType { kPowershell, kBatch, kShell };

// The POSIX shell, which runs "shell" scripts on either machine.
inline constexpr char kPosixShell[] = "/bin/sh";

// How a script file is run: `program` (looked up as FindProgram does) with `arguments` and then the
// file's path.
struct ScriptInterpreter {
  std::string program;
  std::vector<std::string> arguments;
};

// The interpreter of `type` on the selected machine, looked up at each call, so that one installed
// later is found. An error that names the interpreter when the machine has none, such as
// "powershell scripts need pwsh, which is not installed: ...".
Result<ScriptInterpreter> FindScriptInterpreter(ScriptType type);

}  // namespace corvqxia::platform
