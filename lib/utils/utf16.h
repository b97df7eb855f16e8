#pragma once

// Conversions between UTF-8 and the UTF-16 text of Windows interfaces.

#include <string>
#include <string_view>

#include "lib/utils/error.h"

namespace corvqxia {

Result<std::u16string> Utf8ToUtf16(std::string_view text);
Result<std::string> Utf16ToUtf8(std::u16string_view text);

}  // namespace corvqxia
