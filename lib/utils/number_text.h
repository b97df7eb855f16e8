#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace corvqxia {

// The integer a whole decimal text spells (a leading minus sign for signed types only); nothing
// when any character is left over or the value does not fit.
template <typename Integer>
std::optional<Integer> ParseWholeInteger(std::string_view text) {
  Integer value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace corvqxia
