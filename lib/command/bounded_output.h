#pragma once

// A run's output kept within a limit while it is collected, so that a script printing without end
// costs the agent no more memory than the limit.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvqxia::command {

// The limit applied when a command sets none: 1 MiB.
inline constexpr std::size_t kDefaultOutputLimit = std::size_t{1} << 20;

// The output limit for a command's `LogSizeLimit` (bytes): the limit itself when positive, else
// kDefaultOutputLimit.
std::size_t OutputLimit(std::int64_t logSizeLimit);

// Keeps the first half of `limit` bytes written and the last ones up to `limit` in all. Text()
// puts one line between the two that says how many bytes were left out, such as
// "[output truncated: 1200 bytes left out]", when there were any.
class BoundedOutput {
 public:
  explicit BoundedOutput(std::size_t limit);

  void Append(std::string_view bytes);
  std::string Text() const;

 private:
  const std::size_t headLimit_;
  const std::size_t tailLimit_;
  std::string head_;
  // The last bytes once head_ is full: a ring of tailLimit_ bytes once that many came, whose
  // oldest byte is at tailStart_.
  std::string tail_;
  std::size_t tailStart_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace corvqxia::command
