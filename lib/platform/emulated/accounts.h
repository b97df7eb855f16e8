#pragma once

// The account calls of accounts.h on the emulated machine, over its account database
// (accounts_state.h). The functions of accounts.h call these while the emulated machine is
// selected; see there for what each does.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/platform/accounts.h"
#include "lib/utils/error.h"

namespace corvqxia::platform::emulated {

Error NetUserAdd(const UserInfo1& info, std::uint32_t* parm_err);
Error NetUserDel(const std::string& name);
Error NetUserGetInfo1(const std::string& name, UserInfo1* info);
Error NetUserGetInfo10(const std::string& name, UserInfo10* info);
Error NetUserSetName(const std::string& name, const std::string& new_name);
Error NetUserSetFlags(const std::string& name, std::uint32_t flags);
Error NetUserSetFullName(const std::string& name, const std::string& full_name);
Error NetUserSetPassword(const std::string& name, const std::string& password);
Result<UserEnumPage> NetUserEnum(std::uint32_t filter, std::uint32_t* resume_handle);
Error SetUserEnumPageSize(std::uint32_t page_size);
Error NetLocalGroupAddMembers(const std::string& group, const std::string& member);
Error NetLocalGroupDelMembers(const std::string& group, const std::string& member);
Error NetLocalGroupGetMembers(const std::string& group, std::vector<std::string>* members);
Error NetUserGetLocalGroups(const std::string& name, bool include_indirect,
                            std::vector<std::string>* groups);
std::string WellKnownSid(int sid_type);
Error LookupAccountSidW(const std::string& sid, char16_t* name, std::uint32_t* name_size,
                        char16_t* domain, std::uint32_t* domain_size);
Error SetLocalGroupName(int sid_type, const std::string& name);
Result<std::string> CheckAccountPassword(const std::string& name, const std::string& password);
Result<std::string> LookupAccountSid(const std::string& name);

}  // namespace corvqxia::platform::emulated
