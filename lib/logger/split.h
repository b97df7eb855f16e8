#pragma once

#include <string_view>
#include <vector>

namespace corvqxia::logger {

// The pieces of `text` between occurrences of `separator`: n separators give n + 1 pieces, empty
// ones included.
std::vector<std::string_view> Split(std::string_view text, char separator);

}  // namespace corvqxia::logger
