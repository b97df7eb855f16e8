// The account calls on the selected machine: each passes to its emulated or native form.

#include "lib/platform/accounts.h"

#include <algorithm>

#include "lib/platform/emulated/accounts.h"
#include "lib/platform/machine_kind.h"
#include "lib/platform/native/accounts.h"

namespace corvqxia::platform {

namespace {

// Windows' rule.
bool IsValidWindowsAccountName(std::string_view name) {
  const auto characters = std::count_if(name.begin(), name.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  });
  if (name.empty() || static_cast<std::size_t>(characters) > kMaxAccountNameLength) return false;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    if (std::string_view("\"/\\[]:;|=,+*?<>@").find(c) != std::string_view::npos) return false;
  }
  return name.find_first_not_of(". ") != std::string_view::npos;
}

}  // namespace

bool IsValidAccountName(std::string_view name) {
  return OnNativeMachine() ? native::IsLinuxAccountName(native::LocalAccountName(name))
                           : IsValidWindowsAccountName(name);
}

Error NetUserAdd(const UserInfo1& info, std::uint32_t* parm_err) {
  return OnNativeMachine() ? native::NetUserAdd(info, parm_err)
                           : emulated::NetUserAdd(info, parm_err);
}

Error NetUserDel(const std::string& name) {
  return OnNativeMachine() ? native::NetUserDel(name) : emulated::NetUserDel(name);
}

Error NetUserGetInfo1(const std::string& name, UserInfo1* info) {
  return OnNativeMachine() ? native::NetUserGetInfo1(name, info)
                           : emulated::NetUserGetInfo1(name, info);
}

Error NetUserGetInfo10(const std::string& name, UserInfo10* info) {
  return OnNativeMachine() ? native::NetUserGetInfo10(name, info)
                           : emulated::NetUserGetInfo10(name, info);
}

Error NetUserSetName(const std::string& name, const std::string& new_name) {
  return OnNativeMachine() ? native::NetUserSetName(name, new_name)
                           : emulated::NetUserSetName(name, new_name);
}

Error NetUserSetFlags(const std::string& name, std::uint32_t flags) {
  return OnNativeMachine() ? native::NetUserSetFlags(name, flags)
                           : emulated::NetUserSetFlags(name, flags);
}

Error NetUserSetFullName(const std::string& name, const std::string& full_name) {
  return OnNativeMachine() ? native::NetUserSetFullName(name, full_name)
                           : emulated::NetUserSetFullName(name, full_name);
}

Error NetUserSetPassword(const std::string& name, const std::string& password) {
  return OnNativeMachine() ? native::NetUserSetPassword(name, password)
                           : emulated::NetUserSetPassword(name, password);
}

Result<UserEnumPage> NetUserEnum(std::uint32_t filter, std::uint32_t* resume_handle) {
  return OnNativeMachine() ? native::NetUserEnum(filter, resume_handle)
                           : emulated::NetUserEnum(filter, resume_handle);
}

Error SetUserEnumPageSize(std::uint32_t page_size) {
  return OnNativeMachine() ? native::SetUserEnumPageSize(page_size)
                           : emulated::SetUserEnumPageSize(page_size);
}

Error NetLocalGroupAddMembers(const std::string& group, const std::string& member) {
  return OnNativeMachine() ? native::NetLocalGroupAddMembers(group, member)
                           : emulated::NetLocalGroupAddMembers(group, member);
}

Error NetLocalGroupDelMembers(const std::string& group, const std::string& member) {
  return OnNativeMachine() ? native::NetLocalGroupDelMembers(group, member)
                           : emulated::NetLocalGroupDelMembers(group, member);
}

Error NetLocalGroupGetMembers(const std::string& group, std::vector<std::string>* members) {
  return OnNativeMachine() ? native::NetLocalGroupGetMembers(group, members)
                           : emulated::NetLocalGroupGetMembers(group, members);
}

Error NetUserGetLocalGroups(const std::string& name, bool include_indirect,
                            std::vector<std::string>* groups) {
  return OnNativeMachine() ? native::NetUserGetLocalGroups(name, include_indirect, groups)
                           : emulated::NetUserGetLocalGroups(name, include_indirect, groups);
}

std::string WellKnownSid(int sid_type) {
  return OnNativeMachine() ? native::WellKnownSid(sid_type) : emulated::WellKnownSid(sid_type);
}

Error LookupAccountSidW(const std::string& sid, char16_t* name, std::uint32_t* name_size,
                        char16_t* domain, std::uint32_t* domain_size) {
  return OnNativeMachine() ? native::LookupAccountSidW(sid, name, name_size, domain, domain_size)
                           : emulated::LookupAccountSidW(sid, name, name_size, domain, domain_size);
}

Error SetLocalGroupName(int sid_type, const std::string& name) {
  return OnNativeMachine() ? native::SetLocalGroupName(sid_type, name)
                           : emulated::SetLocalGroupName(sid_type, name);
}

Result<std::string> CheckAccountPassword(const std::string& name, const std::string& password) {
  return OnNativeMachine() ? native::CheckAccountPassword(name, password)
                           : emulated::CheckAccountPassword(name, password);
}

Result<std::string> LookupAccountSid(const std::string& name) {
  return OnNativeMachine() ? native::LookupAccountSid(name) : emulated::LookupAccountSid(name);
}

}  // namespace corvqxia::platform
