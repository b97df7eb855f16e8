#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/user/user.h"
#include "lib/utils/error.h"

namespace corvqxia::testing {

using user::UserCtx;

// Local accounts in memory: enough of the account interface for the user synchronisation
// (existence, listing, renaming, full name, privilege, enabled state; sign-outs succeed), for
// tests and benchmarks that measure the synchronisation rather than the machine's account calls.
class MemoryAccounts : public user::UserInterface {
 public:
  struct Account {
    std::string name;
    std::string fullName;
    std::string privilege = user::kPrivilegeGeneral;
    bool enabled = true;
  };

  void Reset(const std::vector<std::string>& names) {
    accounts_.clear();
    for (const std::string& name : names)
      accounts_[user::UsernameKey(name)] = {.name = name, .fullName = ""};
  }

  Error CleanupUserSetting(const std::string& /*name*/) override { return unused(); }
  Error Create(const UserCtx& /*user*/, const std::string& /*password*/) override {
    return unused();
  }
  Error ForceRename(const std::string& oldName, const std::string& newName,
                    const std::string& /*pattern*/, int /*maxTries*/) override {
    auto found = accounts_.find(user::UsernameKey(oldName));
    if (found == accounts_.end()) return Error::New("no such account");
    Account account = found->second;
    accounts_.erase(found);
    account.name = newName;
    accounts_[user::UsernameKey(newName)] = account;
    return Error();
  }
  Result<std::string> GetDisplayName(const std::string& name) override {
    ASSIGN_OR_RETURN(Account * account, find(name));
    return account->fullName;
  }
  Result<bool> GetEnabled(const std::string& name) override {
    ASSIGN_OR_RETURN(Account * account, find(name));
    return account->enabled;
  }
  Result<std::string> GetPrivilege(const std::string& name) override {
    ASSIGN_OR_RETURN(Account * account, find(name));
    return account->privilege;
  }
  Result<bool> IsExists(const std::string& name) override {
    return accounts_.contains(user::UsernameKey(name));
  }
  Result<bool> IsUserInAdminGroup(const std::string& /*name*/) override { return unused(); }
  Result<std::vector<std::string>> List() override {
    std::vector<std::string> names;
    for (const auto& [key, account] : accounts_) names.push_back(account.name);
    return names;
  }
  // Every user counts as signed in.
  Result<bool> Logout(const std::string& /*name*/) override { return true; }
  Error LogoutWithoutCheck(const std::string& /*name*/) override { return Error(); }
  Error Modify(const UserCtx& user) override {
    ASSIGN_OR_RETURN(Account * account, find(user.Username));
    account->fullName = user.DisplayName;
    if (user.Privilege != user::kPrivilegeSudo) account->privilege = user.Privilege;
    account->enabled = user.IsEnabled();
    return Error();
  }
  Error Remove(const UserCtx& /*user*/) override { return unused(); }
  Error Rename(const std::string& /*oldName*/, const std::string& /*newName*/) override {
    return unused();
  }
  bool SameUsername(std::string_view a, std::string_view b) override {
    return user::SameUsername(a, b);
  }
  Error SetDisplayName(const std::string& /*name*/, const std::string& /*fullName*/) override {
    return unused();
  }
  Error SetEnabled(const std::string& name, bool enabled) override {
    ASSIGN_OR_RETURN(Account * account, find(name));
    account->enabled = enabled;
    return Error();
  }
  Error SetPrivilege(const std::string& /*name*/, const std::string& /*privilege*/) override {
    return unused();
  }

 private:
  static Error unused() { return Error::New("not used by the synchronisation"); }
  Result<Account*> find(const std::string& name) {
    auto found = accounts_.find(user::UsernameKey(name));
    if (found == accounts_.end()) return Error::New("no such account");
    return &found->second;
  }

  std::map<std::u32string, Account> accounts_;
};

}  // namespace corvqxia::testing
