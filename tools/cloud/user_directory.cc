#include "tools/cloud/user_directory.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "lib/crypto/random.h"
#include "lib/platform/file.h"
#include "lib/user/context/user_ctx.h"
#include "lib/user/user.h"
#include "tools/cloud/check_one_of.h"
#include "tools/cloud/same_secret.h"

namespace corvqxia::tools::cloud {
namespace {

// users.json holds every user's verifier.
constexpr int kUsersFileMode = 0600;

constexpr std::array<const char*, 5> kStatuses = {
    user::kStatusActive, user::kStatusStaged, user::kStatusDisabled, user::kStatusPasswordPending,
    user::kStatusPasswordExpired};
constexpr std::array<const char*, 4> kPrivileges = {user::kPrivilegeAdministrator,
                                                    user::kPrivilegeGeneral, user::kPrivilegeSudo,
                                                    user::kPrivilegeLocalAdmin};

Error Invalid(const std::string& text) { return Error::Wrap(text, ErrInvalidUser()); }

// Sets the fields `update` holds, but the password, on `user` and checks them.
Error Apply(const UserUpdate& update, CloudUser& user) {
  if (update.Username) user.Username = *update.Username;
  if (update.DisplayName) user.DisplayName = *update.DisplayName;
  if (update.UserStatus) user.UserStatus = *update.UserStatus;
  if (update.Privilege) user.Privilege = *update.Privilege;
  if (update.UID) user.UID = *update.UID;
  if (update.GID) user.GID = *update.GID;
  if (update.License) user.License = *update.License;
  if (update.Forbidden) user.Forbidden = *update.Forbidden;
  if (user.Username.empty()) return Invalid("no username");
  RETURN_IF_ERROR(CheckOneOf("userStatus", user.UserStatus, kStatuses, ErrInvalidUser()));
  return CheckOneOf("privilege", user.Privilege, kPrivileges, ErrInvalidUser());
}

void SetPassword(const std::optional<user_password::PasswordRecord>& password, CloudUser& user) {
  if (!password) return;
  user.HashType = password->HashType;
  user.HashMeta = password->HashMeta;
  user.SrpSalt = password->SrpSalt;
  user.SrpVerifier = password->SrpVerifier;
}

// The most hexadecimal digits of a salt (kSaltSize bytes is 32) and of a verifier (2048 bits is
// 512) that a device may set.
constexpr std::size_t kMaxSaltDigits = 64;
constexpr std::size_t kMaxVerifierDigits = 512;

Result<std::string> RandomDigits(std::size_t count) {
  std::string digits;
  std::array<std::uint8_t, 32> random;
  while (digits.size() < count) {
    RETURN_IF_ERROR(crypto::RandomBytes(random));
    for (const std::uint8_t byte : random) {
      // 250 is the largest multiple of 10 within a byte: above it the digits would not be even.
      if (byte < 250 && digits.size() < count) digits.push_back(static_cast<char>('0' + byte % 10));
    }
  }
  OPENSSL_cleanse(random.data(), random.size());
  return digits;
}

// The hexadecimal text of a JSON string a device sent as `key`.
Result<std::string> HexText(const protocol::SliceString& value, std::string_view key,
                            std::size_t max_digits) {
  const std::string_view text = value.Bytes();
  const bool quoted = value.JsonValue.size() >= 2 && value.JsonValue.front() == '"' &&
                      value.JsonValue.back() == '"';
  if (!quoted || text.empty() || text.size() > max_digits ||
      !std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(c) != 0; })) {
    return Invalid(fmt::format("{} is not a hexadecimal text of 1 to {} digits", key, max_digits));
  }
  return std::string(text);
}

// Whether `otp` is the user's one-time password.
Error CheckOTP(const CloudUser& user, std::string_view otp) {
  if (user.OTP.empty() || !SameSecret(user.OTP, otp)) {
    return Error::Wrap("wrong one-time password", ErrRefused());
  }
  return {};
}

// Whether the request proves its right to set the user's password.
Error CheckProof(const protocol::UserResetPassword& request, const CloudUser& user) {
  const std::string_view old_verifier = request.OldSrpVerifier.Bytes();
  if (request.OTP.empty() && old_verifier.empty()) {
    return Error::Wrap("neither a one-time password nor the previous verifier", ErrRefused());
  }
  if (!request.OTP.empty()) RETURN_IF_ERROR(CheckOTP(user, request.OTP));
  if (!old_verifier.empty() &&
      (user.SrpVerifier.empty() || !SameSecret(user.SrpVerifier, old_verifier))) {
    return Error::Wrap("wrong previous verifier", ErrRefused());
  }
  return {};
}

void ForgetOTP(CloudUser& user) {
  OPENSSL_cleanse(user.OTP.data(), user.OTP.size());
  user.OTP.clear();
}

}  // namespace

std::vector<std::string_view> UserUpdate::Keys() const {
  std::vector<std::string_view> keys;
  const auto add = [&](const auto& field, std::string_view key) {
    if (field) keys.push_back(key);
  };
  add(Tenant, "tenant");
  add(UserID, "id");
  add(Username, "username");
  add(DisplayName, "displayName");
  add(UserStatus, "userStatus");
  add(Privilege, "privilege");
  add(UID, "uid");
  add(GID, "gid");
  add(License, "license");
  add(Forbidden, "forbidden");
  add(Password, "password");
  return keys;
}

const Error& ErrUnknownUser() {
  static const Error error = Error::New("unknown user");
  return error;
}

const Error& ErrNoOTP() {
  static const Error error = Error::New("no one-time password");
  return error;
}

const Error& ErrUserConflict() {
  static const Error error = Error::New("user conflict");
  return error;
}

const Error& ErrInvalidUser() {
  static const Error error = Error::New("invalid user");
  return error;
}

const Error& ErrRefused() {
  static const Error error = Error::New("refused");
  return error;
}

UserDirectory::UserDirectory(const std::string& file, std::int64_t password_iterations)
    : password_iterations_(password_iterations), users_(file, kUsersFileMode, &CloudUser::UserID) {}

Result<std::unique_ptr<UserDirectory>> UserDirectory::Open(const std::string& state_dir,
                                                           std::int64_t password_iterations) {
  std::unique_ptr<UserDirectory> directory(
      new UserDirectory(platform::JoinPath(state_dir, kUsersFile), password_iterations));
  MutexLock hold(directory->mutex_);
  RETURN_IF_ERROR(directory->users_.Load());
  return directory;
}

Result<std::optional<user_password::PasswordRecord>> UserDirectory::hashPassword(
    std::string_view user_id, const UserUpdate& update) const {
  if (!update.Password) return std::optional<user_password::PasswordRecord>();
  if (update.Password->empty()) return Invalid("empty password");
  ASSIGN_OR_RETURN(
      user_password::PasswordRecord record,
      user_password::NewPasswordRecord(user_id, *update.Password, password_iterations_));
  return std::optional(std::move(record));
}

Result<CloudUser> UserDirectory::Add(const UserUpdate& update) {
  if (!update.Tenant || update.Tenant->empty()) return Invalid("no tenant");
  CloudUser user;
  user.Tenant = *update.Tenant;
  if (update.UserID && !update.UserID->empty()) {
    user.UserID = *update.UserID;
  } else {
    std::array<char, 36> uuid;
    RETURN_IF_ERROR(crypto::NewRandomUuid(uuid));
    user.UserID.assign(uuid.data(), uuid.size());
  }
  user.UserStatus = user::kStatusActive;
  user.Privilege = user::kPrivilegeGeneral;
  user.License = true;
  user.Version = 1;
  RETURN_IF_ERROR(Apply(update, user));
  ASSIGN_OR_RETURN(const auto password, hashPassword(user.UserID, update));
  SetPassword(password, user);
  MutexLock hold(mutex_);
  if (users_.map().contains(user.UserID)) {
    return Error::Wrap(fmt::format("id {:?} is taken", user.UserID), ErrUserConflict());
  }
  RETURN_IF_ERROR(store(user));
  return user;
}

Result<CloudUser> UserDirectory::Change(std::string_view user_id, const UserUpdate& change) {
  if (change.Tenant || change.UserID) return Invalid("tenant and id cannot change");
  if (change.Keys().empty()) return Invalid("nothing to change");
  // The password's hash is slow: made before the lock, over the identifier alone.
  ASSIGN_OR_RETURN(const auto password, hashPassword(user_id, change));
  MutexLock hold(mutex_);
  const auto found = users_.map().find(user_id);
  if (found == users_.map().end()) return ErrUnknownUser();
  CloudUser user = found->second;
  RETURN_IF_ERROR(Apply(change, user));
  SetPassword(password, user);
  ++user.Version;
  RETURN_IF_ERROR(store(user));
  return user;
}

Result<CloudUser> UserDirectory::Remove(std::string_view user_id) {
  MutexLock hold(mutex_);
  return users_.Remove(user_id, ErrUnknownUser());
}

Result<std::string> UserDirectory::CurrentOTP(std::string_view user_id) const {
  MutexLock hold(mutex_);
  const auto found = users_.map().find(user_id);
  if (found == users_.map().end()) return ErrUnknownUser();
  if (found->second.OTP.empty()) return ErrNoOTP();
  return found->second.OTP;
}

Result<std::string> UserDirectory::NewOTP(std::string_view user_id) {
  MutexLock hold(mutex_);
  const auto found = users_.map().find(user_id);
  if (found == users_.map().end()) return ErrUnknownUser();
  return storeNewOTP(found->second);
}

Error UserDirectory::VerifyOTP(std::string_view user_id, std::string_view otp) const {
  MutexLock hold(mutex_);
  const auto found = users_.map().find(user_id);
  if (found == users_.map().end()) return ErrUnknownUser();
  return CheckOTP(found->second, otp);
}

Result<CloudUser> UserDirectory::ResetPassword(const protocol::UserResetPassword& request) {
  ASSIGN_OR_RETURN(const std::string salt, HexText(request.SrpSalt, "srpSalt", kMaxSaltDigits));
  ASSIGN_OR_RETURN(const std::string verifier,
                   HexText(request.SrpVerifier, "srpVerifier", kMaxVerifierDigits));
  ASSIGN_OR_RETURN(const std::string hash_meta,
                   protocol::EncodeJson(user_password::HashMeta{password_iterations_}));
  MutexLock hold(mutex_);
  const auto found = users_.map().find(request.UserID);
  if (found == users_.map().end()) return ErrUnknownUser();
  CloudUser user = found->second;
  RETURN_IF_ERROR(CheckProof(request, user));
  user.HashType = user_password::kHashType;
  user.HashMeta = hash_meta;
  user.SrpSalt = salt;
  user.SrpVerifier = verifier;
  user.EncryptedAESKey.bytes = request.EncryptedAESKey.JsonValue;
  user.EncryptedNTPassword.bytes = request.EncryptedNTPassword.JsonValue;
  if (user.UserStatus == user::kStatusPasswordPending ||
      user.UserStatus == user::kStatusPasswordExpired) {
    user.UserStatus = user::kStatusActive;
  }
  if (!request.OTP.empty()) ForgetOTP(user);
  ++user.Version;
  RETURN_IF_ERROR(store(user));
  return user;
}

Result<CloudUser> UserDirectory::Find(std::string_view user_id) const {
  MutexLock hold(mutex_);
  return users_.Find(user_id, ErrUnknownUser());
}

std::vector<CloudUser> UserDirectory::List(std::string_view tenant) const {
  MutexLock hold(mutex_);
  return users_.OfTenant(tenant);
}

Result<protocol::UserInfos> UserDirectory::Answer(std::string_view tenant,
                                                  const protocol::GetUsers& request) const {
  const bool by_id = request.IdType == protocol::kIdTypeID;
  if (!by_id && request.IdType != protocol::kIdTypeUsername) {
    return Error::New(fmt::format("unknown idType {:?}", request.IdType));
  }
  protocol::UserInfos answer{std::vector<std::string>(), std::vector<std::string>(),
                             std::vector<protocol::UserInfo>(), request.IdType};
  MutexLock hold(mutex_);
  static const std::vector<protocol::GetSingleUser> kNone;
  for (const protocol::GetSingleUser& asked : request.Users ? *request.Users : kNone) {
    const auto match =
        std::find_if(users_.map().begin(), users_.map().end(), [&](const auto& entry) {
          const CloudUser& user = entry.second;
          return user.Tenant == tenant &&
                 (by_id ? user.UserID == asked.ID : user::SameUsername(user.Username, asked.ID));
        });
    if (match == users_.map().end()) {
      answer.NotFound->push_back(asked.ID);
    } else if (match->second.Forbidden) {
      answer.Forbidden->push_back(asked.ID);
    } else {
      answer.Users->push_back(match->second);
    }
  }
  return answer;
}

Error UserDirectory::store(CloudUser user) {
  for (const auto& [id, other] : users_.map()) {
    if (id != user.UserID && other.Tenant == user.Tenant &&
        user::SameUsername(other.Username, user.Username)) {
      return Error::Wrap(
          fmt::format("username {:?} is taken in tenant {:?}", user.Username, user.Tenant),
          ErrUserConflict());
    }
  }
  return users_.Store(std::move(user));
}

Result<std::string> UserDirectory::storeNewOTP(CloudUser user) {
  ASSIGN_OR_RETURN(std::string otp, RandomDigits(kOtpDigits));
  ForgetOTP(user);
  user.OTP = otp;
  RETURN_IF_ERROR(store(std::move(user)));
  return otp;
}

}  // namespace corvqxia::tools::cloud
