#include "lib/platform/native/wmi.h"

#include <cerrno>
#include <map>
#include <sstream>
#include <string>

#include "lib/platform/file.h"
#include "lib/platform/native/facts_root.h"
#include "lib/platform/native/storage.h"
#include "lib/platform/native/volumes.h"

namespace corvqxia::platform::native {
namespace {

constexpr const char* kOsReleasePaths[] = {"/etc/os-release", "/usr/lib/os-release"};
constexpr char kDefaultOsName[] = "Linux";

// The text of an os-release value: unquoted, or in single quotes, or in double quotes where a
// backslash takes the next character as it is.
std::string Unquoted(std::string_view value) {
  if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') ||
      value.back() != value.front()) {
    return std::string(value);
  }
  const char quote = value.front();
  value = value.substr(1, value.size() - 2);
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) ++i;
    text.push_back(value[i]);
  }
  return text;
}

// The variables of os-release(5): the first file of kOsReleasePaths that exists; none without.
Result<std::map<std::string, std::string>> ReadOsRelease() {
  std::map<std::string, std::string> variables;
  for (const char* candidate : kOsReleasePaths) {
    Result<std::string> text = ReadFile(FactsPath(candidate));
    if (!text.ok()) {
      if (text.error().SystemCode() == ENOENT) continue;
      return text.error();
    }
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
      const std::size_t equals = line.find('=');
      if (line.starts_with('#') || equals == std::string::npos) continue;
      variables[line.substr(0, equals)] = Unquoted(std::string_view(line).substr(equals + 1));
    }
    break;
  }
  return variables;
}

}  // namespace

Result<OperatingSystemFacts> OperatingSystem() {
  ASSIGN_OR_RETURN(auto variables, ReadOsRelease());
  const auto name = variables.find("NAME");
  return OperatingSystemFacts{name != variables.end() ? name->second : kDefaultOsName,
                              variables["VERSION_ID"], kSystemDriveRoot};
}

Result<std::vector<DiskDriveFacts>> DiskDrives() { return PhysicalDisks(); }

Result<bool> HasVolumeEncryption() { return true; }

Result<std::vector<EncryptableVolumeFacts>> EncryptableVolumes() {
  ASSIGN_OR_RETURN(RootFileSystem root, ReadRootFileSystem());
  return std::vector<EncryptableVolumeFacts>{
      {VolumeName(root.uuid), kSystemDrive, root.encrypted ? 1u : 0u}};
}

}  // namespace corvqxia::platform::native
