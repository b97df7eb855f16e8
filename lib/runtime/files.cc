#include "lib/runtime/files.h"

#include <iterator>

#include "lib/platform/machine.h"

namespace corvqxia::runtime {

Result<std::string> GetDataFolder(std::string_view name) {
  Result<std::string> app_data = platform::CommonAppDataFolder();
  if (!app_data.ok()) return Error::Wrap("unable to find program data path", app_data.error());
  if (app_data->empty()) return Error::New("unable to find program data path");
  const std::string folder =
      platform::JoinPath(platform::JoinPath(*app_data, "Corvanta"), "QXIdentityAgent");
  return name.empty() ? folder : platform::JoinPath(folder, std::string(name));
}

Error WriteFile(const std::string& path, std::string_view data, int permissions) {
  if (Error error = platform::WriteFileAtomically(path, data, permissions)) {
    return Error::Wrap(fmt::format("Failed to write file '{}'", path), error);
  }
  return {};
}

Result<std::string> ReadToBytes(std::istream& reader) {
  std::string bytes{std::istreambuf_iterator<char>(reader), std::istreambuf_iterator<char>()};
  if (reader.bad()) return Error::New("read failed");
  return bytes;
}

Error SetFilePermForCredProvider(const std::string& path, int permissions) {
  return platform::SetOwnerPermissions(path, permissions);
}

}  // namespace corvqxia::runtime
