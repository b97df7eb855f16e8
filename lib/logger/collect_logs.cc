#include "lib/logger/collect_logs.h"

#include <string_view>

#include "lib/logger/split.h"
#include "lib/platform/file.h"

namespace corvqxia::logger {
namespace {

constexpr const char* kLogFiles[] = {"install.log", "servicectrl.log", "stderr.txt", "service.log",
                                     "login.log"};
constexpr std::string_view kDeviceLogMark = ">>> [deviceLog]";
constexpr const char* kDeviceLogPlaceholder = "[deviceLog] (content)";
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

std::string Trim(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(kWhiteSpace);
  if (begin == std::string_view::npos) return "";
  return std::string(text.substr(begin, text.find_last_not_of(kWhiteSpace) - begin + 1));
}

}  // namespace

std::map<std::string, std::vector<std::string>> CollectLogs(const std::string& log_folder) {
  std::map<std::string, std::vector<std::string>> logs;
  for (const char* name : kLogFiles) {
    Result<std::string> content = platform::ReadFile(log_folder + "/" + name);
    if (!content.ok()) continue;
    const std::vector<std::string_view> lines = Split(*content, '\n');
    const std::size_t first = lines.size() > kCollectedLines ? lines.size() - kCollectedLines : 0;
    std::vector<std::string>& tail = logs[name];
    for (std::size_t i = first; i < lines.size(); ++i) {
      tail.push_back(lines[i].find(kDeviceLogMark) != std::string_view::npos ? kDeviceLogPlaceholder
                                                                             : Trim(lines[i]));
    }
  }
  return logs;
}

}  // namespace corvqxia::logger
