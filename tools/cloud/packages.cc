#include "tools/cloud/packages.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "lib/platform/file.h"
#include "tools/msiexec/deb_package.h"
#include "tools/msiexec/package.h"

namespace corvqxia::tools::cloud {
namespace {

bool IsPlainName(std::string_view name) {
  return !name.empty() && name.front() != '.' && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
  });
}

// The text of `text` before the first `separator` and after it (empty when there is none).
std::pair<std::string, std::string> SplitOnce(std::string_view text, char separator) {
  const std::size_t at = text.find(separator);
  if (at == std::string_view::npos) return {std::string(text), ""};
  return {std::string(text.substr(0, at)), std::string(text.substr(at + 1))};
}

// The agent version the package at `path` holds: a Debian package's Version (a name ending in
// ".deb"), else the version of the stand-in msiexec's package header.
Result<std::string> PackageVersion(const std::string& path) {
  if (path.ends_with(".deb")) return msiexec::DebVersion(path);
  ASSIGN_OR_RETURN(const msiexec::PackageHeader header, msiexec::ReadPackage(path));
  return header.version;
}

}  // namespace

const Error& ErrUnknownPackage() {
  static const Error error = Error::New("unknown package");
  return error;
}

Result<std::string> PackageShelf::Find(std::string_view name) const {
  if (folder_.empty() || !IsPlainName(name)) return ErrUnknownPackage();
  const std::string path = platform::JoinPath(folder_, std::string(name));
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) {
    return ErrUnknownPackage();
  }
  return path;
}

Result<protocol::DeviceUpgrade> PackageShelf::Upgrade(std::string_view name,
                                                      const std::string& base_url) const {
  ASSIGN_OR_RETURN(const std::string path, Find(name));
  ASSIGN_OR_RETURN(const std::string version, PackageVersion(path));
  ASSIGN_OR_RETURN(std::string checksum, msiexec::FileDigest(path, EVP_md5()));
  protocol::DeviceUpgrade upgrade;
  const auto [release, build] = SplitOnce(version, '-');
  const auto [major, minor_hotfix] = SplitOnce(release, '.');
  const auto [minor, hotfix] = SplitOnce(minor_hotfix, '.');
  upgrade.Major = major;
  upgrade.Minor = minor;
  upgrade.Hotfix = hotfix;
  upgrade.BuildNumber = build;
  upgrade.URL = base_url + kPackagesPath + std::string(name);
  upgrade.Checksum = std::move(checksum);
  return upgrade;
}

}  // namespace corvqxia::tools::cloud
