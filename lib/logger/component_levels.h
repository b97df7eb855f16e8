#pragma once

// The data folder's "component.debug": one "component=level" entry per line, raising (or lowering)
// the log level of single components.

#include <cstdint>
#include <map>
#include <string>

namespace corvqxia::logger {

// The entries of the levels file at `path`, by component name. Lines are separated by "\n" only;
// a line counts when it splits into exactly two parts at "=" and the second is a clean decimal
// integer (so a line ending in "\r" is ignored). Later lines win. A missing or unreadable file
// has no entries.
std::map<std::string, std::int64_t> getComponentLevelsFromFile(const std::string& path);

}  // namespace corvqxia::logger
