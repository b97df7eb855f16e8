#pragma once

// The emulated machine's computer names. They live in the state file "computer.json" (see
// state_store.h) under the keys below; a name missing there is derived from the Linux host name,
// so a machine nobody has named yet is named after its host.

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/utils/error.h"

namespace corvqxia::platform::emulated {

inline constexpr char kComputerStateFile[] = "computer.json";
inline constexpr char kNetBiosNameKey[] = "netbios_name";
inline constexpr char kDnsHostnameKey[] = "dns_hostname";

// The NetBIOS name holds at most this many characters.
inline constexpr std::size_t kMaxNetBiosNameLength = 15;

struct ComputerNames {
  std::string netbios_name;
  std::string dns_hostname;
};

// The names derived from `host_name` (such as "web-01.example.com"): the DNS host name is its first
// label ("web-01"), the NetBIOS name that label upper-cased and cut to 15 characters ("WEB-01").
ComputerNames SeedComputerNames(std::string_view host_name);

// Stores both names in the computer state, replacing what it held.
Error SetComputerNames(const ComputerNames& names);

// The machine's NetBIOS name when `netbios`, else its DNS host name: the stored one, else the one
// derived from the host name.
Result<std::string> ComputerName(bool netbios);

}  // namespace corvqxia::platform::emulated
