#pragma once

// One directory user as the agent stores it and passes it between components.

#include <cstdint>
#include <string>

namespace corvqxia::user {

// User status values, the identity cloud's words.
inline constexpr char kStatusActive[] = "Active";
inline constexpr char kStatusStaged[] = "Staged";
inline constexpr char kStatusDisabled[] = "Disabled";
inline constexpr char kStatusPasswordPending[] = "PasswordPending";
inline constexpr char kStatusPasswordExpired[] = "PasswordExpired";

// Privilege values. The local account layer reads and writes the first two; the cloud also sends
// the other two.
inline constexpr char kPrivilegeAdministrator[] = "administrator";
inline constexpr char kPrivilegeGeneral[] = "general";
inline constexpr char kPrivilegeSudo[] = "sudo";
inline constexpr char kPrivilegeLocalAdmin[] = "local_admin";

struct UserCtx {
  std::string UserID;
  std::string Username;
  std::string DisplayName;
  std::string HashType;
  std::string HashMeta;
  std::string SrpVerifier;
  std::string SrpSalt;
  std::string UserStatus;
  std::int64_t UID = 0;
  std::int64_t GID = 0;
  std::string TOTPKey;
  std::string Privilege;
  std::int64_t Version = 0;

  // True unless the status is exactly "Disabled".
  bool IsEnabled() const { return UserStatus != kStatusDisabled; }

  friend bool operator==(const UserCtx&, const UserCtx&) = default;
};

}  // namespace corvqxia::user
