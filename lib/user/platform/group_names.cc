#include "lib/user/platform/group_names.h"

#include <vector>

#include "lib/platform/accounts.h"
#include "lib/user/log.h"
#include "lib/utils/utf16.h"

namespace corvqxia::user {
namespace {

// Written only by InitGroupNames, before the threads that read them exist.
std::string& AdminName() {
  static std::string name = "Administrators";
  return name;
}

std::string& UsersName() {
  static std::string name = "Users";
  return name;
}

// Replaces `name` by the name of `sid_type`; on failure leaves it.
Error InitGroupName(int sid_type, std::string& name) {
  Result<std::u16string> found = LookupWellknownName(sid_type);
  if (!found.ok()) return found.error();
  Result<std::string> text = Utf16ToUtf8(*found);
  if (!text.ok()) return text.error();
  name = *text;
  return {};
}

}  // namespace

const std::string& AdminGroupName() { return AdminName(); }
const std::string& UsersGroupName() { return UsersName(); }

void InitGroupNames() {
  if (Error error = InitGroupName(platform::kWinBuiltinAdministratorsSid, AdminName());
      !error.ok()) {
    Log().Error("Unable to get admins group name: {}", error);
  }
  if (Error error = InitGroupName(platform::kWinBuiltinUsersSid, UsersName()); !error.ok()) {
    Log().Error("Unable to get users group name: {}", error);
  }
}

Result<std::u16string> LookupWellknownName(int sid_type) {
  const std::string sid = platform::WellKnownSid(sid_type);
  std::uint32_t name_size = 0;
  std::uint32_t domain_size = 0;
  Error dry_run = platform::LookupAccountSidW(sid, nullptr, &name_size, nullptr, &domain_size);
  if (dry_run.ok()) return Error::New(fmt::format("get name of sid {} but no data", sid_type));
  if (dry_run.SystemCode() != platform::kErrorInsufficientBuffer) {
    return Error::Prefix("LookupAccountSid dry run", dry_run);
  }
  std::vector<char16_t> name(name_size);
  std::vector<char16_t> domain(domain_size);
  Error lookup =
      platform::LookupAccountSidW(sid, name.data(), &name_size, domain.data(), &domain_size);
  if (!lookup.ok()) return Error::Prefix("LookupAccountSid", lookup);
  return std::u16string(name.data(), name_size);
}

}  // namespace corvqxia::user
