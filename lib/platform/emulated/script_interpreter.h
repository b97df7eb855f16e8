#pragma once

// The emulated machine's script interpreters: the stand-ins "Powershell.exe" and "cmd.exe" of
// tools/interpreters, looked up on the search path as Windows would, and the POSIX shell.

#include "lib/platform/script_interpreter.h"

namespace corvqxia::platform::emulated {

// Powershell.exe -executionpolicy remotesigned -File, cmd.exe /C, or /bin/sh; never an error: a
// missing stand-in shows when the script is started.
Result<ScriptInterpreter> FindScriptInterpreter(ScriptType type);

}  // namespace corvqxia::platform::emulated
