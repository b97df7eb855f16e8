#include "lib/system/processor_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/platform/system_facts.h"

namespace corvqxia::system {
namespace {

using Bytes = std::vector<std::uint8_t>;

void Put(Bytes& bytes, std::size_t offset, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A record of `relationship` with one group affinity per mask.
Bytes Record(std::uint32_t relationship, const std::vector<std::uint64_t>& masks) {
  namespace layout = platform::processor_record;
  Bytes record(layout::kGroupMaskOffset + masks.size() * layout::kGroupAffinitySize, 0);
  Put(record, layout::kRelationshipOffset, relationship, 4);
  Put(record, layout::kSizeOffset, record.size(), 4);
  Put(record, layout::kGroupCountOffset, masks.size(), 2);
  for (std::size_t i = 0; i < masks.size(); ++i) {
    Put(record, layout::kGroupMaskOffset + i * layout::kGroupAffinitySize, masks[i], 8);
    Put(record,
        layout::kGroupMaskOffset + i * layout::kGroupAffinitySize +
            layout::kGroupAffinityGroupOffset,
        i, 2);
  }
  return record;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes WithSize(Bytes record, std::uint32_t size) {
  Put(record, platform::processor_record::kSizeOffset, size, 4);
  return record;
}

struct CountCase {
  std::string name;
  Bytes records;
  std::uint32_t physical;
  std::uint32_t logical;
  std::string error;  // empty for success
};

void PrintTo(const CountCase& c, std::ostream* out) { *out << c.name; }

class CountProcessorsTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountProcessorsTest, CountsCoresAndTheirLogicalProcessors) {
  const CountCase& c = GetParam();
  Result<processorCounts> counts = countProcessors(c.records);
  if (!c.error.empty()) {
    ASSERT_FALSE(counts.ok());
    EXPECT_EQ(counts.error().Message(), c.error);
    return;
  }
  ASSERT_TRUE(counts.ok()) << counts.error().Message();
  EXPECT_EQ(counts->PhysicalCores, c.physical);
  EXPECT_EQ(counts->LogicalCores, c.logical);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CountProcessorsTest,
    ::testing::Values(CountCase{"NoRecords", {}, 0, 0, ""},
                      CountCase{"TwoCoresWithTwoThreads",
                                Concat({Record(0, {0b0011}), Record(0, {0b1100})}), 2, 4, ""},
                      CountCase{"CoreAcrossTwoGroups", Record(0, {0b1, 0b1}), 1, 2, ""},
                      CountCase{"OtherRelationshipsAreSkipped",
                                Concat({Record(2, {0xFF}), Record(0, {0b1}), Record(1, {0xF})}), 1,
                                1, ""},
                      CountCase{"ZeroSize",
                                Concat({Record(0, {0b1}), WithSize(Record(0, {0b1}), 0)}), 0, 0,
                                "zero info size"},
                      CountCase{"SizePastTheBuffer", WithSize(Record(0, {0b1}), 49), 0, 0,
                                "cpu info record exceeds the buffer"},
                      CountCase{"GroupsPastTheRecord", WithSize(Record(0, {0b1, 0b1}), 48), 0, 0,
                                "cpu info record exceeds the buffer"},
                      CountCase{"TruncatedHeader", Concat({Record(0, {0b1}), Bytes(5, 0)}), 0, 0,
                                "cpu info record exceeds the buffer"}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return info.param.name; });

}  // namespace
}  // namespace corvqxia::system
