#pragma once

// The agent package that the stand-in msiexec installs: a short text header, then the agent
// executable as it is to be installed.
//
//   CORVQXIA-AGENT-PACKAGE 1\n
//   version 1.0.0-00402\n          the agent version it holds, "RELEASE-BUILD"
//   size 8123456\n                 bytes of the executable, in decimal
//   sha256 <64 lower-case hex>\n   SHA-256 of the executable
//   \n
//   <the executable: exactly `size` bytes, then the end of the file>
//
// A file is a package only when the header reads exactly so (at most kMaxHeader bytes) and the
// bytes after it are exactly `size` long with that SHA-256.

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/utils/error.h"

namespace corvqxia::tools::msiexec {

inline constexpr std::size_t kMaxHeader = 4096;

// The cause of every error that says a file is not a package.
extern const Error kNotAPackage;

struct PackageHeader {
  std::string version;
  std::uint64_t size = 0;
  std::string sha256;
};

// An incremental digest (MD5, SHA-256, ...) given out as lower-case hexadecimal.
class Digest {
 public:
  explicit Digest(const EVP_MD* kind);
  void Update(std::string_view data);
  // The digest of everything given; the object is then used up.
  Result<std::string> Hex();

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
  bool ok_ = false;
};

// The digest of the whole file at `path`.
Result<std::string> FileDigest(const std::string& path, const EVP_MD* kind);

// Writes a package of the executable at `agent`, holding `version`, to `output` (replaced
// atomically).
Error WritePackage(const std::string& agent, const std::string& version, const std::string& output);

// Reads the package at `path` whole, handing each piece of the executable to `executable` (when
// given) as it goes; its header when the file is a package, else why it is not one (kNotAPackage
// in the chain) or could not be read. A caller that keeps the pieces must drop them on an error.
Result<PackageHeader> ReadPackage(
    const std::string& path, const std::function<void(std::string_view)>& executable = nullptr);

}  // namespace corvqxia::tools::msiexec
