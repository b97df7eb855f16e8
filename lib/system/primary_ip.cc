#include "lib/system/primary_ip.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "lib/system/log.h"

namespace corvqxia::system {
namespace {

constexpr std::uint8_t kIpv4MappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
constexpr std::uint8_t kLoopbackNetwork = 127;

// The four bytes of an IPv4 address, in either of its forms; none for another address.
std::optional<std::vector<std::uint8_t>> Ipv4(const std::vector<std::uint8_t>& ip) {
  if (ip.size() == 4) return ip;
  if (ip.size() == 16 && std::equal(ip.begin(), ip.begin() + 12, kIpv4MappedPrefix)) {
    return std::vector<std::uint8_t>(ip.begin() + 12, ip.end());
  }
  return std::nullopt;
}

}  // namespace

std::string primaryIPOf(const std::vector<platform::NetworkInterface>& interfaces,
                        const AddressLister& addresses_of) {
  for (const platform::NetworkInterface& interface : interfaces) {
    if ((interface.flags & platform::kInterfaceUp) == 0) continue;
    Result<std::vector<platform::InterfaceAddress>> addresses = addresses_of(interface.index);
    if (!addresses.ok()) {
      Log().Warning("unable to enum addrs of {}", interface.name);
      continue;
    }
    for (const platform::InterfaceAddress& address : *addresses) {
      if (address.mask.empty()) continue;
      const std::optional<std::vector<std::uint8_t>> ip = Ipv4(address.ip);
      if (!ip || (*ip)[0] == kLoopbackNetwork) continue;
      return fmt::format("{}.{}.{}.{}", (*ip)[0], (*ip)[1], (*ip)[2], (*ip)[3]);
    }
  }
  Log().Warning("no connected and valid net address");
  return {};
}

}  // namespace corvqxia::system
