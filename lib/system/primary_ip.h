#pragma once

// Choosing the primary IPv4 address among the network interfaces.

#include <functional>
#include <string>
#include <vector>

#include "lib/platform/network.h"
#include "lib/utils/error.h"

namespace corvqxia::system {

using AddressLister =
    std::function<Result<std::vector<platform::InterfaceAddress>>(int interface_index)>;

// The first IPv4 address (four bytes, or sixteen in the IPv4-mapped form) with a mask and outside
// the loopback network, of the first interface that is up and has one, in dotted-decimal form. An
// interface whose addresses cannot be listed is logged ("unable to enum addrs of <name>", warning)
// and passed over. None at all: "no connected and valid net address" is logged (warning) and the
// result is empty.
std::string primaryIPOf(const std::vector<platform::NetworkInterface>& interfaces,
                        const AddressLister& addresses_of);

}  // namespace corvqxia::system
