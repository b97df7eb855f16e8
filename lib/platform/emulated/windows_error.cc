#include "lib/platform/windows_error.h"

#include <fmt/format.h>

namespace corvqxia::platform {
namespace {

std::string WindowsText(int code) {
  switch (code) {
    case kErrorFileNotFound:
      return "The system cannot find the file specified.";
    case kErrorPathNotFound:
      return "The system cannot find the path specified.";
    case kErrorAccessDenied:
      return "Access is denied.";
    case kErrorNoMoreFiles:
      return "There are no more files.";
    case kErrorInvalidParameter:
      return "The parameter is incorrect.";
    case kErrorInsufficientBuffer:
      return "The data area passed to a system call is too small.";
    case kErrorEnvvarNotFound:
      return "The system could not find the environment option that was entered.";
    case kErrorFilenameExcedRange:
      return "The filename or extension is too long.";
    case kErrorMoreData:
      return "More data is available.";
    case kErrorNotFound:
      return "Element not found.";
    case kWbemInvalidNamespace:
      return "Invalid namespace";
    case kWbemInvalidClass:
      return "Invalid class";
    case kWbemInvalidQuery:
      return "Invalid query";
    default:
      return fmt::format("Windows error 0x{:08X}", static_cast<unsigned>(code));
  }
}

}  // namespace

Error WindowsError(const std::string& context, int code) {
  return Error::System(code, context + ": " + WindowsText(code));
}

}  // namespace corvqxia::platform
