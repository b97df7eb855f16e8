#pragma once

// The agent's door to the local account database and the session list: the account interface, the
// name comparison every caller uses, the accounts no synchronisation touches and the cross-process
// lock that serialises batches of account changes.

#include <string>
#include <string_view>
#include <vector>

#include "lib/runtime/system_lock.h"
#include "lib/user/context/user_ctx.h"
#include "lib/utils/error.h"

namespace corvqxia::user {

// The rename conflict: another account already bears the new name.
const Error& ErrRenameConflict();

// Case-insensitive equality under Unicode simple case folding.
bool SameUsername(std::string_view a, std::string_view b);
// The key under which SameUsername names are equal: two names are the same exactly when their
// keys are, so names can be looked up in a map by it.
std::u32string UsernameKey(std::string_view name);

// The excluded accounts: "guest" and the agent's own service account "derizorurezered".
inline constexpr char kGuestAccount[] = "guest";
inline constexpr char kServiceAccount[] = "derizorurezered";
bool IsExcludedAccount(std::string_view name);

// The lock "QXIdentityAgentUserSync" that whoever changes local accounts as a batch holds; taken
// before DBCritical where both are needed.
runtime::SystemLock& SyncCritical();

class UserInterface {
 public:
  virtual ~UserInterface() = default;

  virtual Error CleanupUserSetting(const std::string& name) = 0;
  virtual Error Create(const UserCtx& user, const std::string& password) = 0;
  virtual Error ForceRename(const std::string& old_name, const std::string& new_name,
                            const std::string& pattern, int max_tries) = 0;
  virtual Result<std::string> GetDisplayName(const std::string& name) = 0;
  virtual Result<bool> GetEnabled(const std::string& name) = 0;
  virtual Result<std::string> GetPrivilege(const std::string& name) = 0;
  virtual Result<bool> IsExists(const std::string& name) = 0;
  virtual Result<bool> IsUserInAdminGroup(const std::string& name) = 0;
  virtual Result<std::vector<std::string>> List() = 0;
  // Signs the user's session out: true when there was one, false when the user had none.
  virtual Result<bool> Logout(const std::string& name) = 0;
  virtual Error LogoutWithoutCheck(const std::string& name) = 0;
  virtual Error Modify(const UserCtx& user) = 0;
  virtual Error Remove(const UserCtx& user) = 0;
  virtual Error Rename(const std::string& old_name, const std::string& new_name) = 0;
  virtual bool SameUsername(std::string_view a, std::string_view b) = 0;
  virtual Error SetDisplayName(const std::string& name, const std::string& full_name) = 0;
  virtual Error SetEnabled(const std::string& name, bool enabled) = 0;
  virtual Error SetPrivilege(const std::string& name, const std::string& privilege) = 0;
};

}  // namespace corvqxia::user
