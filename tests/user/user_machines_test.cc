// The account layer's cases that hold on both machines, against the emulated machine (user_test)
// and, in private namespaces over copies of the account files, against the Linux computer itself
// (user_native_test).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/platform/accounts.h"
#include "lib/platform/emulated/accounts_state.h"
#include "lib/platform/machine_kind.h"
#include "lib/user/platform/group_names.h"
#include "lib/user/platform/user_platform.h"
#include "lib/user/user.h"
#include "tests/support/isolation.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_machine_root.h"
#include "tests/user/account_checks.h"

namespace corvqxia::user {
namespace {

using platform::MachineKind;

class UserMachineTest : public ::testing::TestWithParam<MachineKind> {
 protected:
  void SetUp() override {
    if (native()) {
      ASSERT_TRUE(testing::UnderIsolation()) << "run under tests/native/isolated";
      platform::SelectMachine({MachineKind::kNative, "sudo"});
    } else {
      ASSERT_TRUE(platform::emulated::InitAccounts().ok());
    }
    InitGroupNames();
  }
  void TearDown() override { platform::SelectMachine({}); }

  bool native() const { return GetParam() == MachineKind::kNative; }

  testing::TempMachineRoot root_;
  testing::LogCapture log_{root_};
  static inline UserPlatform users_;
};

TEST_P(UserMachineTest, CreateSetsTheAgentsAccountShape) {
  UserCtx user;
  user.Username = "alice";
  user.DisplayName = "Alice Example";
  user.Privilege = "administrator";
  ASSERT_TRUE(users_.Create(user, "pw").ok());
  // The native machine keeps only the disabled flag and reports the others from the account; it
  // keeps no comment.
  EXPECT_EQ(AccountFlags("alice"), native() ? 0x10201u : 0x10241u);
  platform::UserInfo1 info;
  ASSERT_TRUE(platform::NetUserGetInfo1("alice", &info).ok());
  EXPECT_EQ(info.comment, native() ? "" : kCreateComment);
  EXPECT_EQ(*users_.GetDisplayName("alice"), "Alice Example");
  EXPECT_EQ(*users_.GetPrivilege("alice"), "administrator");
  EXPECT_EQ(LocalGroups("alice"), std::vector<std::string>{AdminGroupName()});
  EXPECT_TRUE(platform::CheckAccountPassword("alice", "pw").ok());
  EXPECT_TRUE(log_.Logged("info", "Add user 'alice'"));

  EXPECT_TRUE(users_.Remove(user).ok());
  EXPECT_FALSE(*users_.IsExists("alice"));
  EXPECT_EQ(users_.Remove(user).Message(), "unable to process. 2221");
}

TEST_P(UserMachineTest, ForceRenameConflictNamesKeepTheLengthLimit) {
  AddAccount(users_, "abcdefghijklmnopqrst");
  AddAccount(users_, "bob");
  ASSERT_TRUE(users_.ForceRename("bob", "abcdefghijklmnopqrst", "%s-%d", 999).ok());
  EXPECT_TRUE(*users_.IsExists("abcdefghijklmnopqr-1"));

  // When every try conflicts the result is the conflict.
  AddAccount(users_, "carol");
  AddAccount(users_, "dave");
  AddAccount(users_, "dave-1");
  EXPECT_TRUE(users_.ForceRename("carol", "dave", "%s-%d", 1).Is(ErrRenameConflict()));
  EXPECT_TRUE(*users_.IsExists("carol"));
  // Without a conflict it is a plain rename; other failures end it.
  EXPECT_TRUE(users_.ForceRename("carol", "erin", "%s-%d", 999).ok());
  EXPECT_EQ(users_.ForceRename("ghost", "frank", "%s-%d", 999).SystemCode(),
            platform::kNerrUserNotFound);
}

TEST_P(UserMachineTest, SetPrivilegeMovesBetweenTheTwoGroups) {
  AddAccount(users_, "alice");
  const std::vector<std::string> admins{AdminGroupName()};
  const std::vector<std::string> users{UsersGroupName()};
  struct Step {
    std::string privilege;
    std::vector<std::string> groups;
    std::string read_back;
  };
  for (const Step& step : std::vector<Step>{{"administrator", admins, "administrator"},
                                            {"administrator", admins, "administrator"},
                                            {"sudo", admins, "administrator"},
                                            {"general", users, "general"},
                                            {"general", users, "general"},
                                            {"local_admin", users, "general"}}) {
    ASSERT_TRUE(users_.SetPrivilege("alice", step.privilege).ok()) << step.privilege;
    EXPECT_EQ(LocalGroups("alice"), step.groups) << step.privilege;
    EXPECT_EQ(*users_.GetPrivilege("alice"), step.read_back) << step.privilege;
    EXPECT_EQ(*users_.IsUserInAdminGroup("alice"), step.read_back == "administrator");
  }
  EXPECT_TRUE(log_.Logged("error", "unknown privilege 'sudo' of user 'alice'"));
  EXPECT_TRUE(log_.Logged("error", "unknown privilege 'local_admin' of user 'alice'"));

  // In both groups: administrator; in neither: general.
  ASSERT_TRUE(platform::NetLocalGroupAddMembers(AdminGroupName(), "alice").ok());
  EXPECT_EQ(*users_.GetPrivilege("alice"), "administrator");
  ASSERT_TRUE(platform::NetLocalGroupDelMembers(AdminGroupName(), "alice").ok());
  ASSERT_TRUE(platform::NetLocalGroupDelMembers(UsersGroupName(), "alice").ok());
  EXPECT_EQ(*users_.GetPrivilege("alice"), "general");
}

TEST_P(UserMachineTest, ModifyTogglesOnlyTheDisableFlag) {
  AddAccount(users_, "alice");
  const std::uint32_t flags = AccountFlags("alice");
  UserCtx user;
  user.Username = "alice";
  user.DisplayName = "Alice";
  user.Privilege = "general";
  user.UserStatus = "Disabled";
  ASSERT_TRUE(users_.Modify(user).ok());
  EXPECT_EQ(AccountFlags("alice"), flags | platform::kUfAccountDisable);
  EXPECT_FALSE(*users_.GetEnabled("alice"));
  EXPECT_EQ(*users_.GetDisplayName("alice"), "Alice");

  user.UserStatus = "Active";
  user.DisplayName.clear();
  ASSERT_TRUE(users_.Modify(user).ok());
  EXPECT_EQ(AccountFlags("alice"), flags);
  EXPECT_TRUE(*users_.GetEnabled("alice"));
  EXPECT_EQ(*users_.GetDisplayName("alice"), "");
  EXPECT_EQ(log_.Count("info", "Modify user 'alice'"), 2u);
}

TEST_P(UserMachineTest, NamesTheMachineRefusesGiveTheFixedTexts) {
  AddAccount(users_, "alice");
  UserCtx user;
  user.Username = "abcdefghijklmnopqrstu";  // 21 bytes
  EXPECT_EQ(users_.Create(user, "pw").Message(), "unable to process: status=2202 error=0");
  EXPECT_TRUE(users_.Rename("alice", "abcdefghijklmnopqrstu")
                  .Message()
                  .starts_with("Rename procNetUserSetInfo.Call failed, "));
  EXPECT_FALSE(*users_.IsExists("ghost"));
  EXPECT_EQ(users_.GetEnabled("ghost").error().Message(), "unable to get data structure");
}

TEST_P(UserMachineTest, ListPagesThroughTheNewAccounts) {
  const std::vector<std::string> before = *users_.List();
  std::vector<std::string> want = before;
  for (int i = 0; i < 7; ++i) {
    want.push_back("user" + std::to_string(i));
    AddAccount(users_, want.back());
  }
  ASSERT_TRUE(users_.SetEnabled("user3", false).ok());
  ASSERT_TRUE(platform::SetUserEnumPageSize(3).ok());
  Result<std::vector<std::string>> names = users_.List();
  ASSERT_TRUE(names.ok()) << names.error().Message();
  // The new accounts come after the others on both machines (a higher relative identifier; a uid
  // above the people's), among themselves in creation order on the emulated machine and in uid
  // order on the native one.
  std::vector<std::string> sorted_names = *names;
  std::sort(sorted_names.begin() + static_cast<std::ptrdiff_t>(before.size()), sorted_names.end());
  EXPECT_EQ(sorted_names, want);
}

std::string MachineName(const ::testing::TestParamInfo<MachineKind>& info) {
  return info.param == MachineKind::kNative ? "Native" : "Emulated";
}

#ifdef CORVQXIA_TEST_NATIVE_MACHINE
INSTANTIATE_TEST_SUITE_P(Machine, UserMachineTest, ::testing::Values(MachineKind::kNative),
                         MachineName);
#else
INSTANTIATE_TEST_SUITE_P(Machine, UserMachineTest, ::testing::Values(MachineKind::kEmulated),
                         MachineName);
#endif

}  // namespace
}  // namespace corvqxia::user
