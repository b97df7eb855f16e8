#pragma once

// The Windows status codes that the emulated Windows facilities report, as Error::SystemCode(), so
// that callers test for them as they would on Windows.

#include <string>

#include "lib/utils/error.h"

namespace corvqxia::platform {

inline constexpr int kErrorFileNotFound = 2;
inline constexpr int kErrorPathNotFound = 3;
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorNoMoreFiles = 18;
inline constexpr int kErrorNotSupported = 50;
inline constexpr int kErrorInvalidParameter = 87;
inline constexpr int kErrorInsufficientBuffer = 122;
inline constexpr int kErrorEnvvarNotFound = 203;
inline constexpr int kErrorFilenameExcedRange = 206;
inline constexpr int kErrorMoreData = 234;
inline constexpr int kErrorNotFound = 1168;
// A state file of the emulated machine that cannot be read or holds what its reader does not
// expect.
inline constexpr int kErrorFileCorrupt = 1392;

// Status codes of the account functions.
inline constexpr int kNerrSuccess = 0;
inline constexpr int kNerrBadUsername = 2202;
inline constexpr int kNerrGroupNotFound = 2220;
inline constexpr int kNerrUserNotFound = 2221;
inline constexpr int kNerrUserExists = 2224;
inline constexpr int kErrorMemberNotInAlias = 1377;
inline constexpr int kErrorMemberInAlias = 1378;
inline constexpr int kErrorLogonFailure = 1326;
inline constexpr int kErrorAccountDisabled = 1331;
inline constexpr int kErrorNoneMapped = 1332;
inline constexpr int kErrorNoSuchMember = 1387;

// The certificate store's "not found", which also ends an enumeration.
inline constexpr int kCryptENotFound = static_cast<int>(0x80092004U);

// WMI's status codes (COM HRESULTs), as the signed 32-bit values they are.
inline constexpr int kWbemInvalidNamespace = static_cast<int>(0x8004100EU);
inline constexpr int kWbemInvalidClass = static_cast<int>(0x80041010U);
inline constexpr int kWbemInvalidQuery = static_cast<int>(0x80041017U);

// Error::System(code, "<context>: <Windows' text for code>").
Error WindowsError(const std::string& context, int code);

}  // namespace corvqxia::platform
