#pragma once

// The account interface on Windows: each operation calls the local machine's network-management
// or terminal-services functions and turns their status codes into errors with fixed texts. No
// state of its own.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/user/user.h"

namespace corvqxia::user {

// The comment of the accounts that Create makes.
inline constexpr char kCreateComment[] = "Corvanta DU Dozavavu Agent service account";

// The flags and full name of an account (the rest of USER_INFO_1 / USER_INFO_10 is unused).
struct UserInfo {
  std::uint32_t flags = 0;
  std::string full_name;
};

class UserPlatform final : public UserInterface {
 public:
  Error CleanupUserSetting(const std::string& name) override;
  Error Create(const UserCtx& user, const std::string& password) override;
  Error ForceRename(const std::string& old_name, const std::string& new_name,
                    const std::string& pattern, int max_tries) override;
  Result<std::string> GetDisplayName(const std::string& name) override;
  Result<bool> GetEnabled(const std::string& name) override;
  Result<std::string> GetPrivilege(const std::string& name) override;
  Result<bool> IsExists(const std::string& name) override;
  Result<bool> IsUserInAdminGroup(const std::string& name) override;
  Result<std::vector<std::string>> List() override;
  Result<bool> Logout(const std::string& name) override;
  Error LogoutWithoutCheck(const std::string& name) override;
  Error Modify(const UserCtx& user) override;
  Error Remove(const UserCtx& user) override;
  Error Rename(const std::string& old_name, const std::string& new_name) override;
  bool SameUsername(std::string_view a, std::string_view b) override;
  Error SetDisplayName(const std::string& name, const std::string& full_name) override;
  Error SetEnabled(const std::string& name, bool enabled) override;
  Error SetPrivilege(const std::string& name, const std::string& privilege) override;

  // Puts the virtual account "NT Service\<service>" into the administrators group ("add") or
  // takes it out ("delete").
  Error AdjustServiceGroup(const std::string& service, const std::string& action);

  Result<UserInfo> userGetInfo(const std::string& name);
  Error userSetFlags(const std::string& name, std::uint32_t flags);
  Error userAddFlags(const std::string& name, std::uint32_t bits);
  Error userDelFlags(const std::string& name, std::uint32_t bits);
  Result<std::vector<std::string>> getUserBelongGroupnames(const std::string& name);
  Error adjustGroupMembership(const std::string& domain, const std::string& name,
                              const std::string& group, const std::string& action);
  // Whether `name` has a session, and the first such session's id.
  Result<std::pair<bool, std::uint32_t>> findLoginUserSessionId(const std::string& name);
  Result<std::string> getUsername(std::uint32_t session_id);
};

// The conflict name for try `i`: `base` itself for 0; otherwise `pattern` ("%s" for the base, "%d"
// for the number) filled in, with the base shortened so that the name is at most 20 bytes (a cut
// inside a multi-byte character drops that whole character).
std::string getNameForRename(const std::string& pattern, const std::string& base, int i);

// The process-wide account interface.
UserInterface& UserInstance();

}  // namespace corvqxia::user
