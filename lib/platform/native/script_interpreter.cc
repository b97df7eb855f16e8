#include "lib/platform/native/script_interpreter.h"

#include <unistd.h>

#include "lib/platform/process.h"

namespace corvqxia::platform::native {

Result<ScriptInterpreter> FindScriptInterpreter(ScriptType type) {
  switch (type) {
    case ScriptType::kPowershell: {
      Result<std::string> pwsh = FindProgram("pwsh");
      if (!pwsh.ok() && ::access(kPwshFallback, X_OK) == 0) pwsh = std::string(kPwshFallback);
      if (!pwsh.ok()) {
        return Error::New(std::string("powershell scripts need pwsh, which is not installed: "
                                      "not on the search path nor at ") +
                          kPwshFallback);
      }
      // No profile, and a prompt fails instead of waiting for input that never comes.
      return ScriptInterpreter{*pwsh, {"-NoLogo", "-NoProfile", "-NonInteractive", "-File"}};
    }
    case ScriptType::kBatch:
      return Error::New(
          "batch scripts need cmd.exe, the Windows command interpreter, which this Linux "
          "computer does not have");
    case ScriptType::kShell:
      break;
  }
  return ScriptInterpreter{kPosixShell, {}};
}

}  // namespace corvqxia::platform::native
