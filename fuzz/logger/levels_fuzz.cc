// The component levels file "component.debug" over arbitrary bytes. No component name may hold a
// line break or "=", and the levels, written back one "name=level" line each, must read back the
// same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "fuzz/support/scratch.h"
#include "lib/logger/component_levels.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = corvqxia::fuzz::ScratchDataFolder() + "/component.debug";
  corvqxia::fuzz::WriteInput(path, std::string_view(reinterpret_cast<const char*>(data), size));
  const std::map<std::string, std::int64_t> levels =
      corvqxia::logger::getComponentLevelsFromFile(path);

  std::string written;
  for (const auto& [name, level] : levels) {
    if (name.find_first_of("\n=") != std::string::npos) std::abort();
    written += name + "=" + std::to_string(level) + "\n";
  }
  corvqxia::fuzz::WriteInput(path, written);
  if (corvqxia::logger::getComponentLevelsFromFile(path) != levels) std::abort();
  return 0;
}
