// Network interfaces and addresses from getifaddrs: the AF_PACKET entries carry the hardware
// addresses, the AF_INET and AF_INET6 entries the addresses with their masks.

#include "lib/platform/network.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>

#include "lib/platform/linux/posix_error.h"

namespace corvqxia::platform {
namespace {

struct FreeInterfaceList {
  void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};
using InterfaceList = std::unique_ptr<ifaddrs, FreeInterfaceList>;

Result<InterfaceList> ListInterfaceEntries() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return PosixError("getifaddrs", errno);
  return InterfaceList(list);
}

std::uint32_t Flags(unsigned int system_flags) {
  constexpr std::pair<unsigned int, std::uint32_t> kFlags[] = {
      {IFF_UP, kInterfaceUp},
      {IFF_BROADCAST, kInterfaceBroadcast},
      {IFF_LOOPBACK, kInterfaceLoopback},
      {IFF_POINTOPOINT, kInterfacePointToPoint},
      {IFF_MULTICAST, kInterfaceMulticast},
      {IFF_RUNNING, kInterfaceRunning},
  };
  std::uint32_t flags = 0;
  for (const auto& [system_flag, flag] : kFlags) {
    if ((system_flags & system_flag) != 0) flags |= flag;
  }
  return flags;
}

// The address bytes of an AF_INET or AF_INET6 socket address; empty for another family or none.
std::vector<std::uint8_t> AddressBytes(const sockaddr* address) {
  if (address == nullptr) return {};
  if (address->sa_family == AF_INET) {
    const auto* ip = reinterpret_cast<const std::uint8_t*>(
        &reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
    return {ip, ip + 4};
  }
  if (address->sa_family == AF_INET6) {
    const auto* ip = reinterpret_cast<const std::uint8_t*>(
        &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    return {ip, ip + 16};
  }
  return {};
}

}  // namespace

Result<std::vector<NetworkInterface>> NetworkInterfaces() {
  Result<InterfaceList> list = ListInterfaceEntries();
  if (!list.ok()) return list.error();
  std::map<int, NetworkInterface> interfaces;
  for (const ifaddrs* entry = list->get(); entry != nullptr; entry = entry->ifa_next) {
    const int index = static_cast<int>(::if_nametoindex(entry->ifa_name));
    if (index == 0) continue;
    const auto found =
        interfaces
            .try_emplace(index,
                         NetworkInterface{index, entry->ifa_name, {}, Flags(entry->ifa_flags)})
            .first;
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    // The link entry names the interface itself (address entries may carry an alias label).
    NetworkInterface& interface = found->second;
    interface.name = entry->ifa_name;
    interface.flags = Flags(entry->ifa_flags);
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    const std::size_t length = std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr);
    const std::uint8_t* bytes = link->sll_addr;
    if (std::any_of(bytes, bytes + length, [](std::uint8_t b) { return b != 0; })) {
      interface.hardware_address.assign(bytes, bytes + length);
    }
  }
  std::vector<NetworkInterface> result;
  for (auto& [index, interface] : interfaces) result.push_back(std::move(interface));
  return result;
}

Result<std::vector<InterfaceAddress>> InterfaceAddresses(int index) {
  Result<InterfaceList> list = ListInterfaceEntries();
  if (!list.ok()) return list.error();
  std::vector<InterfaceAddress> addresses;
  for (const ifaddrs* entry = list->get(); entry != nullptr; entry = entry->ifa_next) {
    if (static_cast<int>(::if_nametoindex(entry->ifa_name)) != index) continue;
    std::vector<std::uint8_t> ip = AddressBytes(entry->ifa_addr);
    if (ip.empty()) continue;
    std::vector<std::uint8_t> mask = AddressBytes(entry->ifa_netmask);
    if (mask.size() != ip.size()) mask.clear();
    addresses.push_back(InterfaceAddress{std::move(ip), std::move(mask)});
  }
  return addresses;
}

}  // namespace corvqxia::platform
