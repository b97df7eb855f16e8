#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "lib/platform/environment.h"
#include "lib/platform/linux/host_facts.h"
#include "lib/platform/linux/posix_error.h"

namespace corvqxia::platform {

std::vector<std::pair<std::string, std::string>> ProcessEnvironmentEntries() {
  std::vector<std::pair<std::string, std::string>> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    entries.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  }
  return entries;
}

Error SetProcessEnvironment(const std::string& name, const std::string& value) {
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) return PosixError("setenv " + name, errno);
  return {};
}

}  // namespace corvqxia::platform
