#pragma once

// The network interfaces and their addresses: the host's own on Linux.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/utils/error.h"

namespace corvqxia::platform {

// Interface flags.
inline constexpr std::uint32_t kInterfaceUp = 1 << 0;
inline constexpr std::uint32_t kInterfaceBroadcast = 1 << 1;
inline constexpr std::uint32_t kInterfaceLoopback = 1 << 2;
inline constexpr std::uint32_t kInterfacePointToPoint = 1 << 3;
inline constexpr std::uint32_t kInterfaceMulticast = 1 << 4;
inline constexpr std::uint32_t kInterfaceRunning = 1 << 5;

struct NetworkInterface {
  int index;  // the system's interface number
  std::string name;
  std::vector<std::uint8_t> hardware_address;  // empty when the interface has none (or only zeros)
  std::uint32_t flags;                         // kInterface... bits
};

// An address of an interface: 4 bytes (IPv4) or 16 bytes (IPv6), with its network mask of the same
// length, or an empty mask when the system gives none.
struct InterfaceAddress {
  std::vector<std::uint8_t> ip;
  std::vector<std::uint8_t> mask;
};

// Every interface, in the order of their numbers.
Result<std::vector<NetworkInterface>> NetworkInterfaces();

// The addresses of the interface numbered `index`, in the system's order.
Result<std::vector<InterfaceAddress>> InterfaceAddresses(int index);

}  // namespace corvqxia::platform
