#include "lib/platform/native/update_history.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "lib/platform/file.h"
#include "lib/platform/native/facts_root.h"

namespace corvqxia::platform::native {
namespace {

constexpr char kDpkgLogPath[] = "/var/log/dpkg.log";

// An installation or upgrade whose outcome the log has not told yet.
struct OpenOperation {
  std::size_t entry;
  std::string version;  // the version being installed
};

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start < line.size()) {
    const std::size_t end = std::min(line.find(' ', start), line.size());
    if (end > start) words.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

}  // namespace

Result<std::vector<UpdateHistoryEntry>> QueryUpdateHistory() {
  Result<std::string> log = ReadFile(FactsPath(kDpkgLogPath));
  if (!log.ok()) {
    if (log.error().SystemCode() == ENOENT) return std::vector<UpdateHistoryEntry>();
    return log.error();
  }
  std::vector<UpdateHistoryEntry> history;
  std::map<std::string, OpenOperation, std::less<>> open;
  std::istringstream lines(*log);
  std::string line;
  while (std::getline(lines, line)) {
    // "<date> <time> install|upgrade <package> <old version> <new version>" and
    // "<date> <time> status <state> <package> <version>".
    const std::vector<std::string_view> words = Words(line);
    if (words.size() != 6) continue;
    const std::string_view action = words[2];
    if (action == "install" || action == "upgrade") {
      const std::size_t title_start = static_cast<std::size_t>(action.data() - line.data());
      history.push_back({line.substr(title_start), kOrcInProgress});
      open.insert_or_assign(std::string(words[3]),
                            OpenOperation{history.size() - 1, std::string(words[5])});
      continue;
    }
    if (action != "status") continue;
    const auto operation = open.find(words[4]);
    if (operation == open.end()) continue;
    const std::string_view state = words[3];
    std::int32_t& result = history[operation->second.entry].result_code;
    if (state == "installed") {
      result = words[5] == operation->second.version ? kOrcSucceeded : kOrcFailed;
    } else if (state == "not-installed" || state == "config-files") {
      result = kOrcFailed;
    } else {
      continue;  // unpacked, half-installed, half-configured, triggers-*: still under way
    }
    open.erase(operation);
  }
  return history;
}

}  // namespace corvqxia::platform::native
