#include "lib/auto_update/auto_update.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lib/auto_update/log.h"
#include "lib/crypto/random.h"
#include "lib/platform/file.h"
#include "lib/platform/installer.h"
#include "lib/runtime/files.h"
#include "lib/utils/number_text.h"
#include "lib/websocket/url.h"

namespace corvqxia::auto_update {
namespace {

// Only the agent reads its installers: the folder is private (0700) and so is each download.
constexpr int kInstallersFolderPermissions = 0700;

// A build number as a decimal integer; 0 when the text is not one.
std::int64_t buildNumber(std::string_view text) {
  return ParseWholeInteger<std::int64_t>(text).value_or(0);
}

// A new name for a download: "installer-", the first 8 characters of a random UUID, and the
// machine's package ending (".msi", ".deb").
Result<std::string> newInstallerName() {
  std::array<char, 36> uuid{};
  RETURN_IF_ERROR(crypto::NewRandomUuid(uuid));
  return "installer-" + std::string(uuid.data(), 8) + std::string(platform::PackageFileSuffix());
}

// The path of a file in `folder` whose MD5 is `checksum`, or empty.
std::string findMatching(const std::string& folder, const std::vector<std::string>& names,
                         const std::string& checksum) {
  for (const std::string& name : names) {
    const std::string path = platform::JoinPath(folder, name);
    const Result<std::string> md5 = getMd5(path);
    if (md5.ok() && *md5 == checksum) {
      Log().Info("md5 of '{}' match, use it", path);
      return path;
    }
  }
  return {};
}

// Removes a download that is not to be run; a failure is only logged.
void discard(const std::string& path) {
  if (Error error = platform::RemoveFile(path)) {
    Log().Warning("remove installer '{}' failed, {}", path, error);
  }
}

// A package in the installers folder with the MD5 `checksum`: one already there, else `url`
// downloaded into a new file.
Result<std::string> getFile(const std::string& checksum, const std::string& url,
                            const UpdaterOptions& options) {
  ASSIGN_OR_RETURN(const std::string folder, runtime::GetDataFolder("installers"));
  if (!platform::IsDirectory(folder)) {
    // Failures are passed over: listing the folder decides.
    (void)platform::CreateDirectories(folder);
    (void)platform::SetPermissions(folder, kInstallersFolderPermissions);
  }
  ASSIGN_OR_RETURN(const std::vector<std::string> names, platform::ListFiles(folder));
  if (std::string path = findMatching(folder, names, checksum); !path.empty()) return path;

  ASSIGN_OR_RETURN(const std::string name, newInstallerName());
  const std::string path = platform::JoinPath(folder, name);
  Log().Info("No md5-matched file exists, download from '{}' to '{}'", websocket::RedactedUrl(url),
             path);
  if (Error error = downloadFile(path, url, options.limits, options.cancel)) {
    discard(path);
    return Error::Wrap(fmt::format("download to '{}' failed", path), error);
  }
  const Result<std::string> md5 = getMd5(path);
  if (!md5.ok() || *md5 != checksum) {
    discard(path);
    if (!md5.ok()) return md5.error();
    return Error::New(
        fmt::format("file checksum not match for '{}': '{}' != '{}'", path, *md5, checksum));
  }
  return path;
}

}  // namespace

Error RunInstaller(const std::string& path) {
  return platform::StartPackageInstall(path, [path](std::optional<int> code) {
    if (!code) {
      Log().Error("installer for '{}' was ended by a signal", path);
    } else if (*code != 0) {
      Log().Error("installer for '{}' failed with exit code {}", path, *code);
    } else {
      Log().Info("installer for '{}' succeeded", path);
    }
  });
}

Result<std::string> getMd5(const std::string& path) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
    return Error::New("md5: cannot start a digest");
  }
  RETURN_IF_ERROR(platform::ReadFileInPieces(path, [&context](std::string_view piece) {
    EVP_DigestUpdate(context.get(), piece.data(), piece.size());
  }));
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1) {
    return Error::New("md5: cannot finish the digest");
  }
  std::string hex;
  for (unsigned char byte : std::span(digest.data(), size)) hex += fmt::format("{:02x}", byte);
  return hex;
}

Error Update(const protocol::DeviceUpgrade& upgrade, const UpdaterOptions& options) {
  const std::string_view version = options.agentVersion;
  const std::size_t hyphen = version.find('-');
  if (hyphen != std::string_view::npos && version.find('-', hyphen + 1) == std::string_view::npos) {
    const std::int64_t current = buildNumber(version.substr(hyphen + 1));
    const std::int64_t pushed = buildNumber(upgrade.BuildNumber);
    if (current == pushed) {
      Log().Info("deviceUpgrade version is the same as current version {}", current);
      return {};
    }
    Log().Info("deviceUpgrade from '{}' to '{}'", current, pushed);
  }
  const Result<std::string> path = getFile(upgrade.Checksum, upgrade.URL, options);
  if (!path.ok()) {
    Log().Error("getFile failed, {}", path.error());
    return path.error();
  }
  Log().Info("RunInstaller '{}'", *path);
  if (Error error = options.runInstaller(*path)) {
    Log().Error("RunInstaller failed for '{}'", *path);
    return error;
  }
  return {};
}

}  // namespace corvqxia::auto_update
