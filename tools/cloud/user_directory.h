#pragma once

// The directory users the cloud knows, per tenant, kept in the state folder's users.json, and the
// answers to the devices' "user" requests. Every method may be called from any thread.
//
// A user is answered in "forbidden" while its "forbidden" flag is set (an administrator keeps the
// user off the tenant's devices), in "notFound" when the tenant has no such user, and in "users"
// otherwise, with its "license".
//
// A user also has a one-time password of kOtpDigits random digits, made when an administrator or a
// device asks for a new one and used up when it activates a password.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/protocol/tenant.h"
#include "lib/protocol/user.h"
#include "lib/utils/error.h"
#include "lib/utils/mutex.h"
#include "lib/utils/thread_annotations.h"
#include "tools/cloud/state_records.h"
#include "tools/user_password/user_password.h"

namespace corvqxia::tools::cloud {

inline constexpr char kUsersFile[] = "users.json";
inline constexpr std::size_t kOtpDigits = 8;

// "unknown user": no user has the identifier.
const Error& ErrUnknownUser();
// "user conflict": the identifier, or the user name within the tenant, is taken.
const Error& ErrUserConflict();
// "invalid user": a field is missing or has a value the cloud does not know.
const Error& ErrInvalidUser();
// "no one-time password": the user has none (until one is made with NewOTP).
const Error& ErrNoOTP();
// "refused": a one-time password or a previous verifier that does not match.
const Error& ErrRefused();

// A directory user as users.json stores it: what a device receives, its tenant, whether it is
// forbidden, its one-time password (empty when it has none) and the encrypted key and Windows
// password of the last password a device set, kept as the raw JSON values the device sent.
struct CloudUser : protocol::UserInfo {
  std::string Tenant;
  bool Forbidden = false;
  std::string OTP;
  protocol::RawJson EncryptedAESKey;      // left out of users.json when empty
  protocol::RawJson EncryptedNTPassword;  // likewise

  static constexpr auto JsonFields() {
    return std::tuple_cat(
        protocol::Fields(protocol::Field("tenant", &CloudUser::Tenant)),
        protocol::UserInfo::JsonFields(),
        protocol::Fields(
            protocol::Field("forbidden", &CloudUser::Forbidden),
            protocol::Field("otp", &CloudUser::OTP),
            protocol::Field("encryptedAESKey", &CloudUser::EncryptedAESKey, protocol::kOmitEmpty),
            protocol::Field("encryptedNTPassword", &CloudUser::EncryptedNTPassword,
                            protocol::kOmitEmpty)));
  }
  friend bool operator==(const CloudUser&, const CloudUser&) = default;
};

// What an administrator sets on a user: a new user, or the fields to change (the others are
// absent). "password" is replaced by a new salt and verifier.
struct UserUpdate {
  std::optional<std::string> Tenant;
  std::optional<std::string> UserID;
  std::optional<std::string> Username;
  std::optional<std::string> DisplayName;
  std::optional<std::string> UserStatus;
  std::optional<std::string> Privilege;
  std::optional<std::int64_t> UID;
  std::optional<std::int64_t> GID;
  std::optional<bool> License;
  std::optional<bool> Forbidden;
  std::optional<std::string> Password;

  static constexpr auto JsonFields() {
    return protocol::Fields(
        protocol::Field("tenant", &UserUpdate::Tenant), protocol::Field("id", &UserUpdate::UserID),
        protocol::Field("username", &UserUpdate::Username),
        protocol::Field("displayName", &UserUpdate::DisplayName),
        protocol::Field("userStatus", &UserUpdate::UserStatus),
        protocol::Field("privilege", &UserUpdate::Privilege),
        protocol::Field("uid", &UserUpdate::UID), protocol::Field("gid", &UserUpdate::GID),
        protocol::Field("license", &UserUpdate::License),
        protocol::Field("forbidden", &UserUpdate::Forbidden),
        protocol::Field("password", &UserUpdate::Password));
  }

  // The keys of the fields it holds, in the order above.
  std::vector<std::string_view> Keys() const;
};

class UserDirectory {
 public:
  // The directory of `state_dir`, loaded from its users.json when there is one. Passwords set from
  // now on are hashed with `password_iterations` PBKDF2 rounds.
  static Result<std::unique_ptr<UserDirectory>> Open(const std::string& state_dir,
                                                     std::int64_t password_iterations);

  // Adds a user: "tenant" and "username" are required; "id" is a new UUID when absent;
  // "userStatus" defaults to "Active", "privilege" to "general", "license" to true. Version 1.
  Result<CloudUser> Add(const UserUpdate& user);
  // Changes the fields `change` holds (neither "tenant" nor "id") and bumps the version.
  Result<CloudUser> Change(std::string_view user_id, const UserUpdate& change);
  // Removes the user and gives it as it was.
  Result<CloudUser> Remove(std::string_view user_id);

  // The user's one-time password; ErrNoOTP when it has none. Makes none.
  Result<std::string> CurrentOTP(std::string_view user_id) const;
  // Replaces the user's one-time password with a new one and gives it.
  Result<std::string> NewOTP(std::string_view user_id);
  // Succeeds when `otp` is the user's one-time password (compared in constant time); ErrRefused
  // when the user has none or another one.
  Error VerifyOTP(std::string_view user_id, std::string_view otp) const;

  // Sets the password a device sends for `request.UserID`. The request proves its right with the
  // user's one-time password ("otp", which it uses up) or with the verifier it replaces
  // ("oldSrpVerifier"); when it has both, both must match, and with neither it is refused. The new
  // salt and verifier must be hexadecimal JSON strings; they are taken as made with "pbkdf2-sha256"
  // and the iteration count of the passwords the cloud sets. The encrypted key and Windows password
  // are kept as sent. A user waiting for a first password or whose password expired becomes
  // "Active"; the version goes up. Nothing changes on a refusal (ErrRefused, ErrInvalidUser).
  Result<CloudUser> ResetPassword(const protocol::UserResetPassword& request);

  Result<CloudUser> Find(std::string_view user_id) const;
  // The users of `tenant` (of every tenant when empty), by identifier.
  std::vector<CloudUser> List(std::string_view tenant) const;

  // The answer to a "user" request of a device of `tenant`; refuses an unknown "idType".
  Result<protocol::UserInfos> Answer(std::string_view tenant,
                                     const protocol::GetUsers& request) const;

 private:
  UserDirectory(const std::string& file, std::int64_t password_iterations);
  // The password fields for `update`'s password, when it has one.
  Result<std::optional<user_password::PasswordRecord>> hashPassword(std::string_view user_id,
                                                                    const UserUpdate& update) const;
  // Checks `user` against the others and stores it (replacing the stored user of its identifier)
  // in memory and in the file; nothing changes when either fails.
  Error store(CloudUser user) REQUIRES(mutex_);
  // Stores the user with a new one-time password and gives it.
  Result<std::string> storeNewOTP(CloudUser user) REQUIRES(mutex_);

  const std::int64_t password_iterations_;
  mutable Mutex mutex_;
  StateRecords<CloudUser> users_ GUARDED_BY(mutex_);
};

}  // namespace corvqxia::tools::cloud
