// The account layer against the emulated machine's accounts and sessions; the cases that hold on
// both machines are in user_machines_test.cc.

#include "lib/user/user.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/platform/accounts.h"
#include "lib/platform/emulated/accounts_state.h"
#include "lib/platform/emulated/state_store.h"
#include "lib/platform/file.h"
#include "lib/platform/sessions.h"
#include "lib/user/platform/group_names.h"
#include "lib/user/platform/user_platform.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_machine_root.h"
#include "tests/user/account_checks.h"

namespace corvqxia::user {
namespace {

TEST(UserCtxTest, IsEnabledOnlyForNotExactlyDisabled) {
  for (const auto& [status, enabled] :
       std::vector<std::pair<std::string, bool>>{{"Active", true},
                                                 {"Disabled", false},
                                                 {"disabled", true},
                                                 {"", true},
                                                 {"PasswordExpired", true}}) {
    UserCtx user;
    user.UserStatus = status;
    EXPECT_EQ(user.IsEnabled(), enabled) << status;
  }
}

TEST(SameUsernameTest, SimpleCaseFolding) {
  struct Case {
    std::string a, b;
    bool same;
  };
  for (const Case& c :
       std::vector<Case>{{"Guest", "guest", true},
                         {"ÄLICE", "älice", true},
                         {"ΣΟΦΙΑ", "σοφια", true},
                         {"σοφις", "ΣΟΦΙΣ", true},      // final sigma folds to sigma
                         {"straße", "STRASSE", false},  // full folding only
                         {"alice", "alice1", false},
                         {"", "", true},
                         {"a\xFF", "A\xFF", true},  // invalid bytes compare as themselves
                         {"a\xFF", "a\xFE", false}}) {
    EXPECT_EQ(SameUsername(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(UsernameKey(c.a) == UsernameKey(c.b), c.same) << c.a << " / " << c.b;
  }
  EXPECT_TRUE(IsExcludedAccount("GUEST"));
  EXPECT_TRUE(IsExcludedAccount("DeRizorurezered"));
  EXPECT_FALSE(IsExcludedAccount("guest2"));
}

TEST(GetNameForRenameTest, TwentyByteLimit) {
  struct Case {
    std::string base;
    int i;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{"alice", 0, "alice"},
                                         {"alice", 1, "alice-1"},
                                         {"abcdefghijklmnopqrst", 12, "abcdefghijklmnopq-12"},
                                         {"abcdefghijklmnopq", 999, "abcdefghijklmnop-999"},
                                         // A cut inside the two-byte é drops the whole character.
                                         {"abcdefghijklmnopqé", 10, "abcdefghijklmnopq-10"}}) {
    EXPECT_EQ(getNameForRename("%s-%d", c.base, c.i), c.want) << c.base;
    EXPECT_LE(getNameForRename("%s-%d", c.base, c.i).size(), 20u);
  }
}

class UserPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::emulated::InitAccounts().ok()); }

  testing::TempMachineRoot root_;
  testing::LogCapture log_{root_};
  static inline UserPlatform users_;
};

TEST_F(UserPlatformTest, ForceRenameMovesTheConflictingAccountAside) {
  AddAccount(users_, "alice");
  AddAccount(users_, "alice-1");
  AddAccount(users_, "bob");
  const std::string alice_sid = *platform::LookupAccountSid("alice");
  const std::string bob_sid = *platform::LookupAccountSid("bob");
  ASSERT_TRUE(platform::StartSession("alice", "Console").ok());

  ASSERT_TRUE(users_.ForceRename("bob", "alice", "%s-%d", 999).ok());
  EXPECT_EQ(*platform::LookupAccountSid("alice"), bob_sid);
  EXPECT_EQ(*platform::LookupAccountSid("alice-2"), alice_sid);
  EXPECT_EQ(platform::WTSEnumerateSessions()->size(), 1u) << "alice's session was signed out";
  EXPECT_TRUE(log_.Logged("info", "Conflict user 'alice' is renamed to 'alice-2'"));
  EXPECT_FALSE(*users_.IsExists("bob"));
}

TEST_F(UserPlatformTest, LocalisedGroupNamesAreUsedEverywhere) {
  ASSERT_TRUE(
      platform::SetLocalGroupName(platform::kWinBuiltinAdministratorsSid, "Administratoren").ok());
  ASSERT_TRUE(platform::SetLocalGroupName(platform::kWinBuiltinUsersSid, "Benutzer").ok());
  InitGroupNames();
  EXPECT_EQ(AdminGroupName(), "Administratoren");
  EXPECT_EQ(UsersGroupName(), "Benutzer");
  AddAccount(users_, "alice", "administrator");
  EXPECT_EQ(LocalGroups("alice"), std::vector<std::string>{"Administratoren"});
  EXPECT_EQ(*users_.GetPrivilege("alice"), "administrator");
  EXPECT_TRUE(users_.AdjustServiceGroup("QXIdentityAgent", "add").ok());
  std::vector<std::string> members;
  ASSERT_TRUE(platform::NetLocalGroupGetMembers("Administratoren", &members).ok());
  EXPECT_EQ(members.back(), "NT SERVICE\\QXIdentityAgent");
}

TEST_F(UserPlatformTest, ListPagesThroughEveryNormalAccount) {
  std::vector<std::string> want{"Administrator", "Guest", "DefaultAccount"};
  for (int i = 0; i < 7; ++i) {
    want.push_back("user" + std::to_string(i));
    AddAccount(users_, want.back());
  }
  ASSERT_TRUE(users_.SetEnabled("user3", false).ok());
  platform::UserInfo1 trust;
  trust.name = "WS01$";
  trust.flags = platform::kUfScript | platform::kUfWorkstationTrustAccount;
  std::uint32_t parm_err = 0;
  ASSERT_TRUE(platform::NetUserAdd(trust, &parm_err).ok());
  ASSERT_TRUE(platform::SetUserEnumPageSize(3).ok());
  Result<std::vector<std::string>> names = users_.List();
  ASSERT_TRUE(names.ok()) << names.error().Message();
  EXPECT_EQ(*names, want);
}

TEST_F(UserPlatformTest, LogoutSignsOutTheFirstMatchingSessionOnly) {
  AddAccount(users_, "alice");
  ASSERT_TRUE(users_.Logout("alice").ok());
  EXPECT_FALSE(log_.Logged("info", "Logout: do system logout"));

  const std::uint32_t first = *platform::StartSession("alice", "Console");
  const std::uint32_t second = *platform::StartSession("alice", "RDP-Tcp#0");
  ASSERT_TRUE(users_.LogoutWithoutCheck("ALICE").ok());
  EXPECT_TRUE(log_.Logged("info", "Logout user: 'ALICE'"));
  EXPECT_TRUE(log_.Logged("info", "Logout: do system logout"));
  const std::vector<platform::SessionInfo> left = *platform::WTSEnumerateSessions();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[1].session_id, second);
  EXPECT_NE(left[1].session_id, first);
}

TEST_F(UserPlatformTest, BadInputGivesTheFixedTexts) {
  AddAccount(users_, "alice");
  const std::string zero("al\0ice", 6);
  EXPECT_EQ(users_.IsExists(zero).error().Message(), "unable to encode username to UTF16");
  EXPECT_EQ(users_.Rename("alice", zero).Message(), "unable to encode username to UTF16");
  EXPECT_EQ(users_.SetEnabled(zero, true).Message(), "unable to encode username to UTF16");
  UserCtx user;
  user.Username = zero;
  EXPECT_EQ(users_.Create(user, "pw").Message(),
            "unable to encode username to UTF16: invalid argument");
  user.Username = "bob";
  EXPECT_EQ(users_.Create(user, std::string("p\0w", 3)).Message(),
            "unable to encode password to UTF16: invalid argument");
  EXPECT_EQ(users_.adjustGroupMembership("HOST", "alice", "Users", "frob").Message(),
            "unknown action frob");
  EXPECT_EQ(
      users_.adjustGroupMembership("HOST", "alice", std::string("Us\0ers", 6), "add").Message(),
      "unable to encode group name to UTF16");
  EXPECT_TRUE(users_.CleanupUserSetting("anything").ok());
}

TEST_F(UserPlatformTest, NonsenseStateFileIsNamedInTheError) {
  const std::string path = platform::JoinPath(platform::emulated::StateFolder(), "accounts.json");
  ASSERT_TRUE(platform::WriteFileAtomically(path, "{\"accounts\": {}}", 0644).ok());
  for (const Error& error :
       {users_.GetEnabled("alice").error(), users_.List().error(),
        users_.SetPrivilege("alice", "general"), users_.IsExists("alice").error()}) {
    EXPECT_NE(error.Message().find("accounts.json"), std::string::npos) << error.Message();
  }
}

}  // namespace
}  // namespace corvqxia::user
