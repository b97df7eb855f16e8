#include "lib/platform/emulated/script_interpreter.h"

namespace corvqxia::platform::emulated {

Result<ScriptInterpreter> FindScriptInterpreter(ScriptType type) {
  switch (type) {
    case ScriptType::kPowershell:
      return ScriptInterpreter{"Powershell.exe", {"-executionpolicy", "remotesigned", "-File"}};
    case ScriptType::kBatch:
      return ScriptInterpreter{"cmd.exe", {"/C"}};
    case ScriptType::kShell:
      break;
  }
  return ScriptInterpreter{kPosixShell, {}};
}

}  // namespace corvqxia::platform::emulated
