#pragma once

// The tail of the agent's logs, as sent to the identity cloud after errors.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace corvqxia::logger {

inline constexpr std::size_t kCollectedLines = 50;

// The last 50 lines of each of "install.log", "servicectrl.log", "stderr.txt", "service.log" and
// "login.log" in `log_folder`, by file name; files that cannot be read are left out. Lines are
// split at "\n" (so a final line feed gives an empty last line, which counts) and trimmed of white
// space; a line carrying an earlier log report (">>> [deviceLog]") is shortened to
// "[deviceLog] (content)" so that reports never nest.
std::map<std::string, std::vector<std::string>> CollectLogs(const std::string& log_folder);

}  // namespace corvqxia::logger
