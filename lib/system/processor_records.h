#pragma once

// Counting cores and logical processors in the processor-core records that
// platform::LogicalProcessorInformation returns.

#include <cstdint>
#include <span>

#include "lib/utils/error.h"

namespace corvqxia::system {

struct processorCounts {
  std::uint32_t PhysicalCores = 0;
  std::uint32_t LogicalCores = 0;
};

// Walks the records by their size: each processor-core record is one physical core with as many
// logical processors as its group masks have bits set. A record of size 0 is the error "zero info
// size"; a record that runs past `records` is the error "cpu info record exceeds the buffer".
Result<processorCounts> countProcessors(std::span<const std::uint8_t> records);

}  // namespace corvqxia::system
