#include "tools/signin/local_account.h"

#include <openssl/crypto.h>

#include "lib/crypto/base64.h"
#include "lib/crypto/random.h"
#include "lib/platform/accounts.h"
#include "lib/platform/machine.h"
#include "lib/system/manager.h"
#include "lib/utils/utf16.h"

namespace corvqxia::tools::signin {
namespace {

constexpr std::size_t kPasswordBytes = 24;

}  // namespace

Result<bool> EnsureLocalAccount(const std::string& username) {
  platform::UserInfo1 existing;
  Error found = platform::NetUserGetInfo1(username, &existing);
  if (found.ok()) return false;
  if (found.SystemCode() != platform::kNerrUserNotFound) return found;

  ASSIGN_OR_RETURN(const crypto::SecretBytes secret, crypto::CreateKey(kPasswordBytes));
  platform::UserInfo1 account;
  account.name = username;
  account.password = crypto::Base64Encode(secret);
  std::uint32_t parameter = 0;
  Error added = platform::NetUserAdd(account, &parameter);
  OPENSSL_cleanse(account.password.data(), account.password.size());
  RETURN_IF_ERROR(added);
  return true;
}

std::string ComputerName() {
  Result<std::string> name = system::Manager().Hostname();
  return name.ok() ? *name : std::string();
}

std::string LocalDomain() {
  Result<std::u16string> name = platform::GetComputerNameEx(platform::ComputerNameFormat::kNetBios);
  if (!name.ok()) return std::string();
  Result<std::string> text = Utf16ToUtf8(*name);
  return text.ok() ? *text : std::string();
}

}  // namespace corvqxia::tools::signin
