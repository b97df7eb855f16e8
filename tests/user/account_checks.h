#pragma once

// What the account layer's tests do on either machine: make an account as the agent makes them,
// and read back what the machine holds of it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/platform/accounts.h"
#include "lib/user/platform/user_platform.h"

namespace corvqxia::user {

// An account made through `users` with the password "pw"; a failure fails the test.
inline void AddAccount(UserPlatform& users, const std::string& name,
                       const std::string& privilege = "general") {
  UserCtx user;
  user.Username = name;
  user.Privilege = privilege;
  ASSERT_TRUE(users.Create(user, "pw").ok()) << name;
}

inline std::uint32_t AccountFlags(const std::string& name) {
  platform::UserInfo1 info;
  EXPECT_TRUE(platform::NetUserGetInfo1(name, &info).ok()) << name;
  return info.flags;
}

// The local groups the account belongs to directly.
inline std::vector<std::string> LocalGroups(const std::string& name) {
  std::vector<std::string> groups;
  EXPECT_TRUE(platform::NetUserGetLocalGroups(name, false, &groups).ok()) << name;
  return groups;
}

}  // namespace corvqxia::user
