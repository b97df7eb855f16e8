// Processor cores from the host's CPU topology in sysfs, laid out as Windows' processor-core
// records, and the processors' names from /proc/cpuinfo.

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "lib/platform/file.h"
#include "lib/platform/linux/host_facts.h"
#include "lib/platform/system_facts.h"
#include "lib/platform/windows_error.h"

namespace corvqxia::platform {
namespace {

constexpr char kCpuFolder[] = "/sys/devices/system/cpu";

// Logical processors per Windows processor group.
constexpr int kGroupSize = 64;

// The numbers of a sysfs CPU list such as "0-3,8,10-11"; empty when it cannot be parsed.
std::vector<int> ParseCpuList(const std::string& text) {
  std::vector<int> cpus;
  std::stringstream ranges(text);
  std::string range;
  while (std::getline(ranges, range, ',')) {
    int first = 0;
    int last = 0;
    char dash = 0;
    std::stringstream parts(range);
    if (!(parts >> first)) return {};
    last = first;
    if (parts >> dash && (dash != '-' || !(parts >> last))) return {};
    for (int cpu = first; cpu <= last; ++cpu) cpus.push_back(cpu);
  }
  return cpus;
}

std::vector<int> OnlineCpus() {
  Result<std::string> online = ReadFile(std::string(kCpuFolder) + "/online");
  if (online.ok()) {
    std::vector<int> cpus = ParseCpuList(*online);
    if (!cpus.empty()) return cpus;
  }
  std::vector<int> cpus(static_cast<std::size_t>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN))));
  for (std::size_t i = 0; i < cpus.size(); ++i) cpus[i] = static_cast<int>(i);
  return cpus;
}

// A topology number of `cpu` (such as "core_id"); -1 when sysfs does not give it.
long TopologyNumber(int cpu, const char* name) {
  Result<std::string> text =
      ReadFile(std::string(kCpuFolder) + "/cpu" + std::to_string(cpu) + "/topology/" + name);
  if (!text.ok()) return -1;
  try {
    return std::stol(*text);
  } catch (const std::exception&) {
    return -1;
  }
}

// The logical processors of each core, as positions in the online list, cores in the order of
// their first processor. A processor whose topology is unknown is a core of its own.
std::vector<std::vector<int>> Cores() {
  const std::vector<int> cpus = OnlineCpus();
  std::map<std::tuple<long, long, long>, std::size_t> core_of;
  std::vector<std::vector<int>> cores;
  for (std::size_t position = 0; position < cpus.size(); ++position) {
    const int cpu = cpus[position];
    const long package = TopologyNumber(cpu, "physical_package_id");
    const long die = TopologyNumber(cpu, "die_id");
    const long core = TopologyNumber(cpu, "core_id");
    const auto key = package < 0 || core < 0 ? std::tuple<long, long, long>(-1, -1, -1 - cpu)
                                             : std::tuple<long, long, long>(package, die, core);
    const auto [entry, added] = core_of.try_emplace(key, cores.size());
    if (added) cores.emplace_back();
    cores[entry->second].push_back(static_cast<int>(position));
  }
  return cores;
}

template <typename T>
void Put(std::vector<std::uint8_t>& record, std::size_t offset, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    record[offset + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
  }
}

std::vector<std::uint8_t> CoreRecords() {
  namespace layout = processor_record;
  std::vector<std::uint8_t> records;
  for (const std::vector<int>& core : Cores()) {
    std::map<int, std::uint64_t> masks;  // group number -> processor mask
    for (const int position : core) {
      masks[position / kGroupSize] |= std::uint64_t{1} << (position % kGroupSize);
    }
    std::vector<std::uint8_t> record(layout::kGroupMaskOffset +
                                     masks.size() * layout::kGroupAffinitySize);
    Put(record, layout::kRelationshipOffset,
        static_cast<std::uint32_t>(ProcessorRelationship::kProcessorCore));
    Put(record, layout::kSizeOffset, static_cast<std::uint32_t>(record.size()));
    record[layout::kFlagsOffset] = core.size() > 1 ? layout::kFlagSmt : 0;
    Put(record, layout::kGroupCountOffset, static_cast<std::uint16_t>(masks.size()));
    std::size_t offset = layout::kGroupMaskOffset;
    for (const auto& [group, mask] : masks) {
      Put(record, offset, mask);
      Put(record, offset + layout::kGroupAffinityGroupOffset, static_cast<std::uint16_t>(group));
      offset += layout::kGroupAffinitySize;
    }
    records.insert(records.end(), record.begin(), record.end());
  }
  return records;
}

}  // namespace

Error LogicalProcessorInformation(ProcessorRelationship relationship,
                                  std::span<std::uint8_t> buffer, std::uint32_t& length) {
  if (relationship != ProcessorRelationship::kProcessorCore) {
    return WindowsError("GetLogicalProcessorInformationEx", kErrorInvalidParameter);
  }
  const std::vector<std::uint8_t> records = CoreRecords();
  length = static_cast<std::uint32_t>(records.size());
  if (buffer.size() < records.size()) {
    return WindowsError("GetLogicalProcessorInformationEx", kErrorInsufficientBuffer);
  }
  std::copy(records.begin(), records.end(), buffer.begin());
  return {};
}

Result<std::vector<std::string>> HostProcessorNames() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  if (!cpuinfo) return Error::New("read /proc/cpuinfo: cannot open");
  std::vector<std::string> names;
  std::string line;
  const auto value_of = [](const std::string& text) {
    const std::size_t colon = text.find(':');
    std::size_t start = colon == std::string::npos ? text.size() : colon + 1;
    while (start < text.size() && text[start] == ' ') ++start;
    return text.substr(start);
  };
  const auto key_of = [](const std::string& text) {
    std::string key = text.substr(0, text.find(':'));
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    return key;
  };
  while (std::getline(cpuinfo, line)) {
    const std::string key = key_of(line);
    if (key == "processor") {
      names.emplace_back();
    } else if (key == "model name" && !names.empty()) {
      names.back() = value_of(line);
    }
  }
  return names;
}

}  // namespace corvqxia::platform
