#include "lib/command/bounded_output.h"

#include <fmt/format.h>

#include <algorithm>

namespace corvqxia::command {

std::size_t OutputLimit(std::int64_t logSizeLimit) {
  return logSizeLimit > 0 ? static_cast<std::size_t>(logSizeLimit) : kDefaultOutputLimit;
}

BoundedOutput::BoundedOutput(std::size_t limit)
    : headLimit_(limit / 2), tailLimit_(limit - limit / 2) {}

void BoundedOutput::Append(std::string_view bytes) {
  total_ += bytes.size();
  const std::size_t toHead = std::min(bytes.size(), headLimit_ - head_.size());
  head_.append(bytes.substr(0, toHead));
  bytes.remove_prefix(toHead);

  if (tail_.size() < tailLimit_) {
    const std::size_t toTail = std::min(bytes.size(), tailLimit_ - tail_.size());
    tail_.append(bytes.substr(0, toTail));
    bytes.remove_prefix(toTail);
  }
  if (bytes.empty()) return;
  // The ring is full: the newest tailLimit_ bytes replace the oldest.
  if (bytes.size() >= tailLimit_) {
    tail_.assign(bytes.substr(bytes.size() - tailLimit_));
    tailStart_ = 0;
    return;
  }
  const std::size_t first = std::min(bytes.size(), tailLimit_ - tailStart_);
  tail_.replace(tailStart_, first, bytes.substr(0, first));
  tail_.replace(0, bytes.size() - first, bytes.substr(first));
  tailStart_ = (tailStart_ + bytes.size()) % tailLimit_;
}

std::string BoundedOutput::Text() const {
  std::string text = head_;
  const std::uint64_t leftOut = total_ - head_.size() - tail_.size();
  if (leftOut > 0) text += fmt::format("\n[output truncated: {} bytes left out]\n", leftOut);
  text.append(tail_, tailStart_);
  text.append(tail_, 0, tailStart_);
  return text;
}

}  // namespace corvqxia::command
