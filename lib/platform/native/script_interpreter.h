#pragma once

// The native machine's script interpreters: the POSIX shell, and PowerShell (pwsh) where it is
// installed. A Linux computer has no Windows command interpreter, so "batch" scripts cannot run.

#include "lib/platform/script_interpreter.h"

namespace corvqxia::platform::native {

// Where pwsh is looked for when the search path has none: where its packages install it.
inline constexpr char kPwshFallback[] = "/usr/bin/pwsh";

// /bin/sh; for PowerShell, pwsh found on the search path (FindProgram) or at kPwshFallback, run
// as "pwsh -NoLogo -NoProfile -NonInteractive -File"; an error naming the missing interpreter
// otherwise, and always for a batch script.
Result<ScriptInterpreter> FindScriptInterpreter(ScriptType type);

}  // namespace corvqxia::platform::native
