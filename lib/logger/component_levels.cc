#include "lib/logger/component_levels.h"

#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/logger/split.h"
#include "lib/platform/file.h"

namespace corvqxia::logger {
namespace {

// A decimal integer with an optional sign and nothing else around it.
std::optional<std::int64_t> ParseInteger(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::map<std::string, std::int64_t> getComponentLevelsFromFile(const std::string& path) {
  std::map<std::string, std::int64_t> levels;
  Result<std::string> content = platform::ReadFile(path);
  if (!content.ok()) return levels;
  for (const std::string_view line : Split(*content, '\n')) {
    const std::vector<std::string_view> parts = Split(line, '=');
    if (parts.size() != 2) continue;
    if (const std::optional<std::int64_t> level = ParseInteger(parts[1])) {
      levels[std::string(parts[0])] = *level;
    }
  }
  return levels;
}

}  // namespace corvqxia::logger
