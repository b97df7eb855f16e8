#include "lib/system/processor_records.h"

#include <bit>

#include "lib/platform/system_facts.h"

namespace corvqxia::system {
namespace {

std::uint64_t LittleEndian(std::span<const std::uint8_t> bytes, std::size_t offset,
                           std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value |= std::uint64_t{bytes[offset + i]} << (8 * i);
  return value;
}

}  // namespace

Result<processorCounts> countProcessors(std::span<const std::uint8_t> records) {
  namespace layout = platform::processor_record;
  const Error exceeds = Error::New("cpu info record exceeds the buffer");
  processorCounts counts;
  std::size_t offset = 0;
  while (offset < records.size()) {
    const std::span<const std::uint8_t> rest = records.subspan(offset);
    if (rest.size() < layout::kSizeOffset + 4) return exceeds;
    const std::uint64_t size = LittleEndian(rest, layout::kSizeOffset, 4);
    if (size == 0) return Error::New("zero info size");
    if (size > rest.size()) return exceeds;
    const std::span<const std::uint8_t> record = rest.first(size);
    if (LittleEndian(record, layout::kRelationshipOffset, 4) ==
        static_cast<std::uint32_t>(platform::ProcessorRelationship::kProcessorCore)) {
      if (record.size() < layout::kGroupMaskOffset) return exceeds;
      const std::uint64_t groups = LittleEndian(record, layout::kGroupCountOffset, 2);
      if (layout::kGroupMaskOffset + groups * layout::kGroupAffinitySize > record.size()) {
        return exceeds;
      }
      ++counts.PhysicalCores;
      for (std::uint64_t group = 0; group < groups; ++group) {
        counts.LogicalCores += static_cast<std::uint32_t>(std::popcount(LittleEndian(
            record, layout::kGroupMaskOffset + group * layout::kGroupAffinitySize, 8)));
      }
    }
    offset += size;
  }
  return counts;
}

}  // namespace corvqxia::system
