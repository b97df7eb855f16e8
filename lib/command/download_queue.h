#pragma once

// The IDs of the commands whose content is to be downloaded, in order, each at most once.

#include <deque>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "lib/utils/atomic_setter.h"

namespace corvqxia::command {

class downloadQueue {
 public:
  // Drops `remove` and appends each of `add` not listed yet; does nothing when both are empty.
  void Update(std::span<const std::string> add, std::span<const std::string> remove);
  // The first entry; none when the list is empty, which clears Updated.
  std::optional<std::string> Pop();

  // Set while the list may hold entries. The list changes only inside its Fetch, which decides
  // the flag from the list it leaves.
  utils::AtomicSetter Updated;

 private:
  // Touched only inside Updated's Fetch.
  std::deque<std::string> items_;
  std::set<std::string> existsIds_;
};

}  // namespace corvqxia::command
