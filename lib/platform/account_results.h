#pragma once

// How the account calls of accounts.h hand back their results, the same on both machines: the
// pages of NetUserEnum and the name buffers of LookupAccountSidW. Each machine finds the accounts
// or names; these shape the answer.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/platform/accounts.h"
#include "lib/utils/error.h"

namespace corvqxia::platform {

// An account as NetUserEnum lists it: its number in enumeration order (a relative identifier on
// the emulated machine, a uid on the native one) and its name.
struct NumberedAccount {
  std::uint32_t number = 0;
  std::string name;
};

// The NetUserEnum page of `accounts` (ordered by number) from `*resume_handle` on, at most
// `page_size` entries (0: no limit), with `*resume_handle` moved as NetUserEnum describes.
// Accounts that share a number are never split across pages, since the handle is a number.
UserEnumPage TakeUserEnumPage(const std::vector<NumberedAccount>& accounts, std::uint32_t page_size,
                              std::uint32_t* resume_handle);

// Hands the found `account` and `domain` back through LookupAccountSidW's buffers: both copied
// with their terminating zeros and the sizes set to their lengths; or, when a buffer is missing or
// too small, the sizes needed set and kErrorInsufficientBuffer.
Error ReturnAccountName(const std::string& account, const std::string& domain, char16_t* name,
                        std::uint32_t* name_size, char16_t* domain_buffer,
                        std::uint32_t* domain_size);

}  // namespace corvqxia::platform
