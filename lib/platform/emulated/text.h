#pragma once

// Text comparisons of the emulated Windows machine, whose names (registry keys, WMI classes and
// properties, environment variables, drive letters) compare without regard to ASCII case.

#include <string>
#include <string_view>

namespace corvqxia::platform::emulated {

char ToUpperAscii(char c);
std::string ToUpperAscii(std::string_view text);
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix);

}  // namespace corvqxia::platform::emulated
