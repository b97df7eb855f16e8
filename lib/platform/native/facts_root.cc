#include "lib/platform/native/facts_root.h"

#include "lib/utils/mutex.h"

namespace corvqxia::platform::native {
namespace {

Mutex root_lock;

std::string& Root() REQUIRES(root_lock) {
  static std::string* root = new std::string;
  return *root;
}

}  // namespace

std::string FactsPath(std::string_view absolute_path) {
  MutexLock lock(root_lock);
  return Root() + std::string(absolute_path);
}

void SetFactsRoot(std::string root) {
  MutexLock lock(root_lock);
  Root() = std::move(root);
}

}  // namespace corvqxia::platform::native
