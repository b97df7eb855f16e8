#pragma once

// Records of the directory-user channels: requests for users, the cloud's answers and the pushed
// change events.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/protocol/codec.h"

namespace corvqxia::protocol {

// Values of "idType": what the ids of a GetUsers request are.
inline constexpr char kIdTypeID[] = "ID";
inline constexpr char kIdTypeUsername[] = "Username";

struct GetSingleUser {
  std::string ID;
  std::int64_t Version = 0;  // the version of the user the agent holds

  static constexpr auto JsonFields() {
    return Fields(Field("id", &GetSingleUser::ID), Field("version", &GetSingleUser::Version));
  }
  friend bool operator==(const GetSingleUser&, const GetSingleUser&) = default;
};

struct GetUsers {
  std::optional<std::vector<GetSingleUser>> Users;
  std::string IdType;

  static constexpr auto JsonFields() {
    return Fields(Field("users", &GetUsers::Users), Field("idType", &GetUsers::IdType));
  }
  friend bool operator==(const GetUsers&, const GetUsers&) = default;
};

// One directory user as the cloud sends it: the fields of UserCtx plus "license".
struct UserInfo {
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
  bool License = false;

  static constexpr auto JsonFields() {
    return Fields(Field("id", &UserInfo::UserID), Field("username", &UserInfo::Username),
                  Field("displayName", &UserInfo::DisplayName),
                  Field("hashType", &UserInfo::HashType), Field("hashMeta", &UserInfo::HashMeta),
                  Field("srpVerifier", &UserInfo::SrpVerifier),
                  Field("srpSalt", &UserInfo::SrpSalt), Field("userStatus", &UserInfo::UserStatus),
                  Field("uid", &UserInfo::UID), Field("gid", &UserInfo::GID),
                  Field("totpKey", &UserInfo::TOTPKey), Field("privilege", &UserInfo::Privilege),
                  Field("version", &UserInfo::Version), Field("license", &UserInfo::License));
  }
  friend bool operator==(const UserInfo&, const UserInfo&) = default;
};

struct UserInfos {
  std::optional<std::vector<std::string>> NotFound;
  std::optional<std::vector<std::string>> Forbidden;
  std::optional<std::vector<UserInfo>> Users;
  std::string IdType;

  static constexpr auto JsonFields() {
    return Fields(Field("notFound", &UserInfos::NotFound),
                  Field("forbidden", &UserInfos::Forbidden), Field("users", &UserInfos::Users),
                  Field("idType", &UserInfos::IdType));
  }
  friend bool operator==(const UserInfos&, const UserInfos&) = default;
};

// "event" and "meta" are carried but not interpreted.
struct UserChangeMessage {
  std::string UserID;
  std::string Username;
  std::string Event;
  std::string Meta;
  std::int64_t Version = 0;

  static constexpr auto JsonFields() {
    return Fields(
        Field("id", &UserChangeMessage::UserID), Field("username", &UserChangeMessage::Username),
        Field("event", &UserChangeMessage::Event), Field("meta", &UserChangeMessage::Meta),
        Field("version", &UserChangeMessage::Version));
  }
  friend bool operator==(const UserChangeMessage&, const UserChangeMessage&) = default;
};

struct GroupChangeMessage {
  std::string Event;
  std::string Meta;
  std::int64_t Version = 0;

  static constexpr auto JsonFields() {
    return Fields(Field("event", &GroupChangeMessage::Event),
                  Field("meta", &GroupChangeMessage::Meta),
                  Field("version", &GroupChangeMessage::Version));
  }
  friend bool operator==(const GroupChangeMessage&, const GroupChangeMessage&) = default;
};

// The user identifiers whose licence was assigned or taken away.
struct LicenseChangedMessage {
  std::optional<std::vector<std::string>> AssignedList;
  std::optional<std::vector<std::string>> UnassignedList;

  static constexpr auto JsonFields() {
    return Fields(Field("assigned_list", &LicenseChangedMessage::AssignedList),
                  Field("unassigned_list", &LicenseChangedMessage::UnassignedList));
  }
  friend bool operator==(const LicenseChangedMessage&, const LicenseChangedMessage&) = default;
};

}  // namespace corvqxia::protocol
