#include "lib/platform/script_interpreter.h"

#include "lib/platform/emulated/script_interpreter.h"
#include "lib/platform/machine_kind.h"
#include "lib/platform/native/script_interpreter.h"

namespace corvqxia::platform {

Result<ScriptInterpreter> FindScriptInterpreter(ScriptType type) {
  return OnNativeMachine() ? native::FindScriptInterpreter(type)
                           : emulated::FindScriptInterpreter(type);
}

}  // namespace corvqxia::platform
