#include "lib/user/user.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>

namespace corvqxia::user {
namespace {

constexpr char kSyncCriticalName[] = "QXIdentityAgentUserSync";

// The next code point of `text` from `*at`, simply case-folded; a byte that starts no valid
// sequence gives a negative value made from that byte, so it only equals itself.
UChar32 NextFolded(std::string_view text, int32_t* at) {
  const auto first = static_cast<unsigned char>(text[static_cast<std::size_t>(*at)]);
  UChar32 c;
  U8_NEXT(text.data(), *at, static_cast<int32_t>(text.size()), c);
  return c < 0 ? -1 - first : u_foldCase(c, U_FOLD_CASE_DEFAULT);
}

}  // namespace

const Error& ErrRenameConflict() {
  static const Error error = Error::New("user already exists while rename");
  return error;
}

bool SameUsername(std::string_view a, std::string_view b) {
  int32_t i = 0;
  int32_t j = 0;
  const auto a_size = static_cast<int32_t>(a.size());
  const auto b_size = static_cast<int32_t>(b.size());
  while (i < a_size && j < b_size) {
    if (NextFolded(a, &i) != NextFolded(b, &j)) return false;
  }
  return i == a_size && j == b_size;
}

std::u32string UsernameKey(std::string_view name) {
  std::u32string key;
  key.reserve(name.size());
  int32_t i = 0;
  const auto size = static_cast<int32_t>(name.size());
  while (i < size) key.push_back(static_cast<char32_t>(NextFolded(name, &i)));
  return key;
}

bool IsExcludedAccount(std::string_view name) {
  return SameUsername(name, kGuestAccount) || SameUsername(name, kServiceAccount);
}

runtime::SystemLock& SyncCritical() {
  static const std::unique_ptr<runtime::SystemLock> lock =
      runtime::NewSystemLock(kSyncCriticalName);
  return *lock;
}

}  // namespace corvqxia::user
