#include "lib/system/primary_ip.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::system {
namespace {

using platform::InterfaceAddress;
using platform::kInterfaceLoopback;
using platform::kInterfaceUp;
using platform::NetworkInterface;

const InterfaceAddress kLoopback{{127, 0, 0, 1}, {255, 0, 0, 0}};
const InterfaceAddress kIpv6{{0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2},
                             std::vector<std::uint8_t>(16, 0xff)};
const InterfaceAddress kIpv6Loopback{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
                                     std::vector<std::uint8_t>(16, 0xff)};
const InterfaceAddress kLan{{192, 0, 2, 2}, {255, 255, 255, 0}};
const InterfaceAddress kOther{{198, 51, 100, 7}, {255, 255, 255, 0}};
const InterfaceAddress kMapped{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 1, 2, 3},
                               std::vector<std::uint8_t>(16, 0xff)};
const InterfaceAddress kMappedLoopback{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1},
                                       std::vector<std::uint8_t>(16, 0xff)};
const InterfaceAddress kNoMask{{203, 0, 113, 9}, {}};

struct Case {
  std::string name;
  std::vector<NetworkInterface> interfaces;
  std::map<int, std::vector<InterfaceAddress>> addresses;  // a missing index fails to list
  std::string ip;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class PrimaryIpTest : public ::testing::TestWithParam<Case> {};

TEST_P(PrimaryIpTest, TakesTheFirstUsableIpv4OfTheFirstUpInterface) {
  const Case& c = GetParam();
  const std::string ip = primaryIPOf(c.interfaces, [&](int index) {
    const auto found = c.addresses.find(index);
    if (found == c.addresses.end())
      return Result<std::vector<InterfaceAddress>>(Error::New("gone"));
    return Result<std::vector<InterfaceAddress>>(found->second);
  });
  EXPECT_EQ(ip, c.ip);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrimaryIpTest,
    ::testing::Values(
        Case{"OnlyLoopbackAndIpv6",
             {{1, "lo", {}, kInterfaceUp | kInterfaceLoopback}, {2, "eth0", {}, kInterfaceUp}},
             {{1, {kLoopback, kIpv6Loopback}}, {2, {kIpv6}}},
             ""},
        Case{"FirstUpInterfaceWins",
             {{1, "eth0", {}, kInterfaceUp}, {2, "eth1", {}, kInterfaceUp}},
             {{1, {kIpv6, kLan}}, {2, {kOther}}},
             "192.0.2.2"},
        Case{"DownInterfacesAreSkipped",
             {{1, "eth0", {}, 0}, {2, "eth1", {}, kInterfaceUp}},
             {{1, {kLan}}, {2, {kOther}}},
             "198.51.100.7"},
        Case{"AddressesWithoutMaskAreSkipped",
             {{1, "eth0", {}, kInterfaceUp}},
             {{1, {kNoMask, kOther}}},
             "198.51.100.7"},
        Case{"Ipv4MappedCounts", {{1, "eth0", {}, kInterfaceUp}}, {{1, {kMapped}}}, "10.1.2.3"},
        Case{"MappedLoopbackIsSkipped",
             {{1, "eth0", {}, kInterfaceUp}},
             {{1, {kMappedLoopback, kLan}}},
             "192.0.2.2"},
        Case{"UnlistableInterfaceIsPassedOver",
             {{1, "eth0", {}, kInterfaceUp}, {2, "eth1", {}, kInterfaceUp}},
             {{2, {kLan}}},
             "192.0.2.2"},
        Case{"NoInterfaces", {}, {}, ""}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(PrimaryIpLogTest, LogsUnlistableInterfacesAndAnEmptyResult) {
  testing::TempMachineRoot root;
  testing::LogCapture log(root);
  const std::string ip = primaryIPOf({{3, "wlan0", {}, kInterfaceUp}}, [](int) {
    return Result<std::vector<InterfaceAddress>>(Error::New("gone"));
  });
  EXPECT_EQ(ip, "");
  EXPECT_TRUE(log.Logged("warning", "unable to enum addrs of wlan0")) << log.Log();
  EXPECT_TRUE(log.Logged("warning", "no connected and valid net address")) << log.Log();
}

}  // namespace
}  // namespace corvqxia::system
