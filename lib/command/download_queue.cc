#include "lib/command/download_queue.h"

#include <algorithm>

namespace corvqxia::command {

void downloadQueue::Update(std::span<const std::string> add, std::span<const std::string> remove) {
  if (add.empty() && remove.empty()) return;
  (void)Updated.Fetch([&]() -> Result<bool> {
    for (const std::string& id : remove) {
      if (existsIds_.erase(id) > 0) std::erase(items_, id);
    }
    for (const std::string& id : add) {
      if (existsIds_.insert(id).second) items_.push_back(id);
    }
    return true;
  });
}

std::optional<std::string> downloadQueue::Pop() {
  std::optional<std::string> first;
  (void)Updated.Fetch([&]() -> Result<bool> {
    if (items_.empty()) return false;
    first = std::move(items_.front());
    items_.pop_front();
    existsIds_.erase(*first);
    return true;
  });
  return first;
}

}  // namespace corvqxia::command
