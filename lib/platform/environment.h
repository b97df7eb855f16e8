#pragma once

// Environment variables as a program on the Windows machine sees them. On Linux that is the
// machine's own variables (SystemDrive, SystemRoot and windir from its Windows folder,
// COMPUTERNAME from its NetBIOS name; on the native machine "C:", "C:\" and the host name's) before
// the process environment. Names compare without
// regard to case, as in Windows. Texts are UTF-8.

#include <string>
#include <string_view>

#include "lib/utils/error.h"

namespace corvqxia::platform {

// The value of the variable `name`; ERROR_ENVVAR_NOT_FOUND (203) when it is not set.
Result<std::string> EnvironmentVariable(std::string_view name);

// `text` with every %NAME% reference replaced by the variable's value (ExpandEnvironmentStrings):
// the text between a '%' and the next '%' names the variable. A reference to a variable that is
// not set, or a '%' without a closing one, stays as it is, and the scan goes on after that '%', so
// "%UNSET%SystemDrive%" gives "%UNSETC:".
Result<std::string> ExpandEnvironment(std::string_view text);

// Sets the variable `name` of this process's own environment (not the machine's), for example
// CORVQXIA_MACHINE_ROOT in a tool before it touches the machine.
Error SetProcessEnvironment(const std::string& name, const std::string& value);

}  // namespace corvqxia::platform
