#pragma once

// The settings of /etc/login.defs that decide which accounts the native machine may change: the
// range from which shadow-utils gives out the uids of people's accounts. Below it are the system's
// own accounts.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "lib/utils/error.h"

namespace corvqxia::platform::native {

inline constexpr char kLoginDefsPath[] = "/etc/login.defs";

struct LoginDefs {
  // shadow-utils' own defaults, which hold where the file does not set them.
  uid_t uid_min = 1000;
  uid_t uid_max = 60000;
};

// The settings in the text of a login.defs: "NAME VALUE" lines, '#' comments. A value is read as
// shadow-utils reads it (decimal, 0x hexadecimal, a leading 0 octal); one that is not a number
// keeps the default, as shadow-utils does.
LoginDefs ParseLoginDefs(std::string_view text);

// The settings of the file at `path`; the defaults when there is no such file.
Result<LoginDefs> ReadLoginDefs(const std::string& path = kLoginDefsPath);

}  // namespace corvqxia::platform::native
