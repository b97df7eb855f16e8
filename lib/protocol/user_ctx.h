#pragma once

// One directory user as the agent stores it and passes it between components, with its wire keys
// (the cloud sends it inside UserInfo). It is declared with the channel records so that its keys
// are declared once, beside the fields they fill; the account layer calls it user::UserCtx.

#include <cstdint>
#include <string>

#include "lib/protocol/codec.h"

namespace corvqxia::protocol {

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

  static constexpr auto JsonFields() {
    return Fields(Field("id", &UserCtx::UserID), Field("username", &UserCtx::Username),
                  Field("displayName", &UserCtx::DisplayName),
                  Field("hashType", &UserCtx::HashType), Field("hashMeta", &UserCtx::HashMeta),
                  Field("srpVerifier", &UserCtx::SrpVerifier), Field("srpSalt", &UserCtx::SrpSalt),
                  Field("userStatus", &UserCtx::UserStatus), Field("uid", &UserCtx::UID),
                  Field("gid", &UserCtx::GID), Field("totpKey", &UserCtx::TOTPKey),
                  Field("privilege", &UserCtx::Privilege), Field("version", &UserCtx::Version));
  }
  friend bool operator==(const UserCtx&, const UserCtx&) = default;
};

}  // namespace corvqxia::protocol
