#pragma once

// The agent packages the cloud serves to devices over its TLS endpoint (GET /packages/NAME) and
// pushes to them as "deviceUpgrade": the files of one folder, served read-only by name.

#include <string>
#include <string_view>

#include "lib/protocol/device.h"
#include "lib/utils/error.h"

namespace corvqxia::tools::cloud {

// The path under which the TLS endpoint serves the packages.
inline constexpr char kPackagesPath[] = "/packages/";

// Error of a name that is no package in the folder.
const Error& ErrUnknownPackage();

class PackageShelf {
 public:
  // `folder` empty: no packages.
  explicit PackageShelf(std::string folder) : folder_(std::move(folder)) {}

  // The file of the package `name`: a regular file (not a link) directly in the folder, whose
  // name is made of letters, digits, '.', '-' and '_' and does not start with '.', so that no name
  // leads out of the folder. ErrUnknownPackage otherwise.
  Result<std::string> Find(std::string_view name) const;

  // The "deviceUpgrade" that installs the agent package `name` (the stand-in msiexec's package, or
  // a Debian package for the native machine when the name ends in ".deb"): `url` where devices
  // fetch it (`base_url` and kPackagesPath before the name), `checksum` the MD5 of the file
  // (lower-case hexadecimal), and `build_number`, `major`, `minor` and `hotfix` from the version
  // it holds ("MAJOR.MINOR.HOTFIX-BUILD").
  Result<protocol::DeviceUpgrade> Upgrade(std::string_view name, const std::string& base_url) const;

 private:
  const std::string folder_;
};

}  // namespace corvqxia::tools::cloud
