#pragma once

// The administration interface's secret: a random token kept in the state folder, which every
// request presents (docs/cloud.md says how). Only the cloud's own account may read the file, so
// other accounts of the machine, which reach the loopback address too, cannot drive the cloud.

#include <string>
#include <string_view>

#include "lib/utils/error.h"

namespace corvqxia::tools::cloud {

// The token's file in the state folder.
inline constexpr char kAdminTokenFile[] = "admin-token";

class AdminToken {
 public:
  // The token of `state_dir`/admin-token. A new one (32 bytes from the cryptographic random source
  // as 64 lower-case hexadecimal digits, no line end) is written there with mode 0600 when the file
  // is missing, holds no token, or others than its owner may read or change it; otherwise the
  // token stays, so that a restarted cloud keeps the scripts and browsers that use it.
  static Result<AdminToken> LoadOrMake(const std::string& state_dir);

  AdminToken(AdminToken&& other) noexcept = default;
  AdminToken& operator=(AdminToken&& other) noexcept = default;
  ~AdminToken();

  // The path of the token's file.
  const std::string& file() const { return file_; }
  // The token, for the console's cookie.
  const std::string& value() const { return value_; }
  // Whether `offered` is the token, compared in constant time.
  bool Matches(std::string_view offered) const;

 private:
  AdminToken(std::string file, std::string value)
      : file_(std::move(file)), value_(std::move(value)) {}

  std::string file_;
  std::string value_;
};

}  // namespace corvqxia::tools::cloud
