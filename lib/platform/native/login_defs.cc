#include "lib/platform/native/login_defs.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "lib/platform/file.h"

namespace corvqxia::platform::native {
namespace {

constexpr std::string_view kBlanks = " \t\r";

// `text` as a uid, the way shadow-utils' getdef reads numbers (strtoul with base 0).
std::optional<uid_t> ParseId(std::string_view text) {
  const std::string value(text);
  if (value.empty() || value.front() == '-' || value.front() == '+') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long long number = std::strtoull(value.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || number > static_cast<uid_t>(-1)) return std::nullopt;
  return static_cast<uid_t>(number);
}

}  // namespace

LoginDefs ParseLoginDefs(std::string_view text) {
  LoginDefs defs;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::size_t start = line.find_first_not_of(kBlanks);
    if (start == std::string_view::npos || line[start] == '#') continue;
    line.remove_prefix(start);
    const std::size_t name_end = line.find_first_of(kBlanks);
    if (name_end == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, name_end);
    std::string_view value = line.substr(name_end);
    value.remove_prefix(std::min(value.find_first_not_of(kBlanks), value.size()));
    value = value.substr(0, value.find_last_not_of(kBlanks) + 1);
    uid_t* setting = name == "UID_MIN"   ? &defs.uid_min
                     : name == "UID_MAX" ? &defs.uid_max
                                         : nullptr;
    if (setting == nullptr) continue;
    if (const std::optional<uid_t> id = ParseId(value)) *setting = *id;
  }
  return defs;
}

Result<LoginDefs> ReadLoginDefs(const std::string& path) {
  // The system's error numbers are no Windows statuses: the message alone.
  const Result<bool> exists = PathExists(path);
  if (!exists.ok()) return Error::New(exists.error().Message());
  if (!*exists) return LoginDefs{};
  const Result<std::string> text = ReadFile(path);
  if (!text.ok()) return Error::New(text.error().Message());
  return ParseLoginDefs(*text);
}

}  // namespace corvqxia::platform::native
