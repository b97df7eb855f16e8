#pragma once

// The check of a field whose value must be one of a few words.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "lib/utils/error.h"

namespace corvqxia::tools::cloud {

// Succeeds when `value` is one of `allowed`; otherwise `kind` wrapped in "<key> "<value>" is not
// one of <allowed...>".
template <std::size_t N>
Error CheckOneOf(std::string_view key, const std::string& value,
                 const std::array<const char*, N>& allowed, const Error& kind) {
  if (std::find(allowed.begin(), allowed.end(), value) != allowed.end()) return {};
  std::string text = fmt::format("{} {:?} is not one of", key, value);
  for (const char* word : allowed) text += std::string(" ") + word;
  return Error::Wrap(text, kind);
}

}  // namespace corvqxia::tools::cloud
