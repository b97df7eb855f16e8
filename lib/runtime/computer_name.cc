#include "lib/runtime/computer_name.h"

#include "lib/platform/machine.h"
#include "lib/utils/utf16.h"

namespace corvqxia::runtime {

Result<std::u16string> GetComputerName() {
  auto name = platform::GetComputerNameEx(platform::ComputerNameFormat::kPhysicalNetBios);
  if (!name.ok()) return Error::Prefix("unable to get computer name", name.error());
  return name;
}

Result<std::string> GetComputerNameString() {
  Result<std::u16string> name = GetComputerName();
  if (!name.ok()) return name.error();
  return Utf16ToUtf8(*name);
}

}  // namespace corvqxia::runtime
