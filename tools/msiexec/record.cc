#include "tools/msiexec/record.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <filesystem>

#include "lib/platform/file.h"

namespace corvqxia::tools::msiexec {

std::string RecordPath(const std::string& machine_root) {
  return platform::JoinPath(machine_root, "Windows/Logs/msiexec.log");
}

void AppendRecord(const std::string& path, const std::vector<std::string>& arguments,
                  const std::string& result, const std::string& detail) {
  (void)platform::CreateDirectories(std::filesystem::path(path).parent_path());
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string line =
      fmt::format("{:%Y-%m-%dT%H:%M:%S}Z result={} command={:?} {}\n", now, result,
                  fmt::format("{}", fmt::join(arguments, " ")), detail);
  Result<std::unique_ptr<platform::File>> file =
      platform::File::Open(path, platform::OpenMode::kCreateAppend, 0600);
  if (file.ok()) (void)(*file)->Write(line);
}

}  // namespace corvqxia::tools::msiexec
