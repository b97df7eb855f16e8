#include "tools/cloud/admin_token.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>

#include "lib/crypto/random.h"
#include "lib/platform/file.h"
#include "tools/cloud/same_secret.h"

namespace corvqxia::tools::cloud {
namespace {

constexpr std::size_t kTokenBytes = 32;
constexpr int kTokenFileMode = 0600;

// Whether `text` is a token as LoadOrMake writes it.
bool IsToken(std::string_view text) {
  return text.size() == 2 * kTokenBytes &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Whether `file` is a regular file of this process's user that nobody else may read or change.
bool IsPrivateFile(const std::string& file) {
  struct stat status {};
  return ::lstat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         (status.st_mode & 077) == 0 && status.st_uid == ::geteuid();
}

Result<std::string> NewToken() {
  std::array<std::uint8_t, kTokenBytes> random;
  RETURN_IF_ERROR(crypto::RandomBytes(random));
  std::string token;
  for (const std::uint8_t byte : random) token += fmt::format("{:02x}", byte);
  OPENSSL_cleanse(random.data(), random.size());
  return token;
}

}  // namespace

Result<AdminToken> AdminToken::LoadOrMake(const std::string& state_dir) {
  std::string file = platform::JoinPath(state_dir, kAdminTokenFile);
  if (IsPrivateFile(file)) {
    ASSIGN_OR_RETURN(std::string kept, platform::ReadFile(file));
    if (IsToken(kept)) return AdminToken(std::move(file), std::move(kept));
    OPENSSL_cleanse(kept.data(), kept.size());
  }
  ASSIGN_OR_RETURN(std::string token, NewToken());
  RETURN_IF_ERROR(platform::WriteFileAtomically(file, token, kTokenFileMode));
  return AdminToken(std::move(file), std::move(token));
}

AdminToken::~AdminToken() { OPENSSL_cleanse(value_.data(), value_.size()); }

bool AdminToken::Matches(std::string_view offered) const {
  return !value_.empty() && SameSecret(value_, offered);
}

}  // namespace corvqxia::tools::cloud
