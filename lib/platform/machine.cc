// The computer's names, in the form of the process's machine.

#include "lib/platform/machine.h"

#include "lib/platform/emulated/computer_name.h"
#include "lib/platform/machine_kind.h"
#include "lib/platform/native/machine.h"
#include "lib/platform/windows_error.h"
#include "lib/utils/utf16.h"

namespace corvqxia::platform {

Result<std::u16string> GetComputerNameEx(ComputerNameFormat format) {
  bool netbios;
  switch (format) {
    case ComputerNameFormat::kNetBios:
    case ComputerNameFormat::kPhysicalNetBios:
      netbios = true;
      break;
    case ComputerNameFormat::kDnsHostname:
    case ComputerNameFormat::kPhysicalDnsHostname:
      netbios = false;
      break;
    default:
      return Error::System(kErrorInvalidParameter, "GetComputerNameEx: unsupported format " +
                                                       std::to_string(static_cast<int>(format)));
  }
  ASSIGN_OR_RETURN(std::string name, OnNativeMachine() ? native::ComputerName(netbios)
                                                       : emulated::ComputerName(netbios));
  return Utf8ToUtf16(name);
}

}  // namespace corvqxia::platform
