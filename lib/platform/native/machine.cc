#include "lib/platform/native/machine.h"

#include "lib/platform/emulated/computer_name.h"
#include "lib/platform/linux/host_facts.h"
#include "lib/platform/native/facts_root.h"

namespace corvqxia::platform::native {
namespace {

// The kernel's host name, as gethostname(2) gives it.
constexpr char kHostNamePath[] = "/proc/sys/kernel/hostname";

}  // namespace

Result<std::string> ComputerName(bool netbios) {
  ASSIGN_OR_RETURN(std::string host_name, ReadTrimmedFile(FactsPath(kHostNamePath)));
  emulated::ComputerNames names = emulated::SeedComputerNames(host_name);
  return netbios ? std::move(names.netbios_name) : std::move(names.dns_hostname);
}

}  // namespace corvqxia::platform::native
