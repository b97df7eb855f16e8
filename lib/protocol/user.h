#pragma once

// Records of the directory-user channels: requests for users, the cloud's answers and the pushed
// change events.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "lib/protocol/codec.h"
#include "lib/protocol/user_ctx.h"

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

// One directory user as the cloud sends it: a UserCtx and whether the user holds a licence.
struct UserInfo : UserCtx {
  bool License = false;

  static constexpr auto JsonFields() {
    return std::tuple_cat(UserCtx::JsonFields(), Fields(Field("license", &UserInfo::License)));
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
