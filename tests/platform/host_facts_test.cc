#include "lib/platform/linux/host_facts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "lib/platform/network.h"
#include "tests/support/result_matchers.h"

namespace corvqxia::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes EntryPoint(const std::string& anchor, std::size_t size) {
  Bytes bytes(size, 0);
  std::copy(anchor.begin(), anchor.end(), bytes.begin());
  return bytes;
}

TEST(HostFactsTest, RawSmbiosHeaderFromEitherEntryPoint) {
  const Bytes table = {1, 2, 3, 4, 5};
  Bytes v3 = EntryPoint("_SM3_", 24);
  v3[7] = 3;
  v3[8] = 2;
  v3[9] = 1;
  Bytes v2 = EntryPoint("_SM_", 31);
  v2[6] = 2;
  v2[7] = 8;
  const struct {
    Bytes entry_point;
    Bytes header;
  } cases[] = {{v3, {0, 3, 2, 1, 5, 0, 0, 0}}, {v2, {0, 2, 8, 0, 5, 0, 0, 0}}};
  for (const auto& c : cases) {
    Result<Bytes> raw = RawSmbiosFromEntryPoint(c.entry_point, table);
    ASSERT_THAT(raw, testing::IsOk());
    Bytes expected = c.header;
    expected.insert(expected.end(), table.begin(), table.end());
    EXPECT_EQ(*raw, expected);
  }
  EXPECT_FALSE(RawSmbiosFromEntryPoint(EntryPoint("_DMI_", 15), table).ok());
  EXPECT_FALSE(RawSmbiosFromEntryPoint(EntryPoint("_SM3_", 8), table).ok());
}

TEST(HostFactsTest, LoopbackInterfaceWithItsAddress) {
  Result<std::vector<NetworkInterface>> interfaces = NetworkInterfaces();
  ASSERT_THAT(interfaces, testing::IsOk());
  EXPECT_TRUE(std::is_sorted(interfaces->begin(), interfaces->end(),
                             [](const auto& a, const auto& b) { return a.index < b.index; }));
  const auto loopback = std::find_if(interfaces->begin(), interfaces->end(), [](const auto& i) {
    return (i.flags & kInterfaceLoopback) != 0;
  });
  ASSERT_NE(loopback, interfaces->end());
  EXPECT_TRUE(loopback->hardware_address.empty());  // all zeros counts as none
  Result<std::vector<InterfaceAddress>> addresses = InterfaceAddresses(loopback->index);
  ASSERT_THAT(addresses, testing::IsOk());
  const InterfaceAddress expected{{127, 0, 0, 1}, {255, 0, 0, 0}};
  EXPECT_NE(std::find_if(addresses->begin(), addresses->end(),
                         [&](const InterfaceAddress& a) {
                           return a.ip == expected.ip && a.mask == expected.mask;
                         }),
            addresses->end());
}

TEST(HostFactsTest, ProcessorNamesOnePerOnlineProcessor) {
  Result<std::vector<std::string>> names = HostProcessorNames();
  ASSERT_THAT(names, testing::IsOk());
  EXPECT_EQ(names->size(), static_cast<std::size_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
}

TEST(HostFactsTest, RandomBytesDiffer) {
  std::array<std::uint8_t, 16> a{};
  std::array<std::uint8_t, 16> b{};
  ASSERT_THAT(RandomBytes(a), testing::IsOk());
  ASSERT_THAT(RandomBytes(b), testing::IsOk());
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace corvqxia::platform
