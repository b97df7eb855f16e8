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
    case kErrorNotSupported:
      return "The request is not supported.";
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
    case kErrorFileCorrupt:
      return "The file or directory is corrupted and unreadable.";
    case kNerrBadUsername:
      return "The user name or group name parameter is invalid.";
    case kNerrGroupNotFound:
      return "The group name could not be found.";
    case kNerrUserNotFound:
      return "The user name could not be found.";
    case kNerrUserExists:
      return "The account already exists.";
    case kErrorMemberNotInAlias:
      return "The specified account name is not a member of the group.";
    case kErrorMemberInAlias:
      return "The specified account name is already a member of the group.";
    case kErrorLogonFailure:
      return "The user name or password is incorrect.";
    case kErrorAccountDisabled:
      return "This user can't sign in because this account is currently disabled.";
    case kErrorNoneMapped:
      return "No mapping between account names and security IDs was done.";
    case kErrorNoSuchMember:
      return "A member could not be added to or removed from the local group because the member "
             "does not exist.";
    case kCryptENotFound:
      return "Cannot find object or property.";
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
