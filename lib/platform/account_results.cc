#include "lib/platform/account_results.h"

#include <algorithm>

#include "lib/platform/windows_error.h"
#include "lib/utils/utf16.h"

namespace corvqxia::platform {

UserEnumPage TakeUserEnumPage(const std::vector<NumberedAccount>& accounts, std::uint32_t page_size,
                              std::uint32_t* resume_handle) {
  const auto first = std::find_if(
      accounts.begin(), accounts.end(),
      [&](const NumberedAccount& account) { return account.number >= *resume_handle; });
  const auto remaining = static_cast<std::size_t>(accounts.end() - first);
  std::size_t count = page_size == 0 ? remaining : std::min<std::size_t>(remaining, page_size);
  while (count > 0 && count < remaining && first[count].number == first[count - 1].number) ++count;
  UserEnumPage page;
  page.total_entries = static_cast<std::uint32_t>(remaining);
  for (std::size_t i = 0; i < count; ++i) page.names.push_back(first[i].name);
  if (count < remaining) {
    page.status = kErrorMoreData;
    *resume_handle = first[count].number;
  } else {
    *resume_handle = 0;
  }
  return page;
}

Error ReturnAccountName(const std::string& account, const std::string& domain, char16_t* name,
                        std::uint32_t* name_size, char16_t* domain_buffer,
                        std::uint32_t* domain_size) {
  ASSIGN_OR_RETURN(const std::u16string name16, Utf8ToUtf16(account));
  ASSIGN_OR_RETURN(const std::u16string domain16, Utf8ToUtf16(domain));
  const auto name_needed = static_cast<std::uint32_t>(name16.size() + 1);
  const auto domain_needed = static_cast<std::uint32_t>(domain16.size() + 1);
  if (name == nullptr || domain_buffer == nullptr || *name_size < name_needed ||
      *domain_size < domain_needed) {
    *name_size = name_needed;
    *domain_size = domain_needed;
    return WindowsError("LookupAccountSid", kErrorInsufficientBuffer);
  }
  std::copy(name16.begin(), name16.end(), name);
  name[name16.size()] = u'\0';
  std::copy(domain16.begin(), domain16.end(), domain_buffer);
  domain_buffer[domain16.size()] = u'\0';
  *name_size = name_needed - 1;
  *domain_size = domain_needed - 1;
  return {};
}

}  // namespace corvqxia::platform
