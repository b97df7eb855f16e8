#include "lib/quit_manager/quit_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "lib/platform/emulated/accounts_state.h"
#include "lib/runtime/abort_signal.h"
#include "lib/user/platform/user_platform.h"
#include "lib/user/user.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::quit_manager {
namespace {

constexpr char kAdministrator[] = "Administrator";

class QuitManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::emulated::InitAccounts().ok()); }

  static user::UserInterface& Users() { return user::UserInstance(); }

  // A new local account; an administrator unless `privilege` says otherwise.
  static void AddAccount(const std::string& name, bool enabled,
                         const std::string& privilege = "administrator") {
    user::UserCtx account;
    account.Username = name;
    account.Privilege = privilege;
    ASSERT_TRUE(Users().Create(account, "pw").ok()) << name;
    ASSERT_TRUE(Users().SetEnabled(name, enabled).ok()) << name;
  }

  static void SetEnabled(const std::string& name, bool enabled) {
    ASSERT_TRUE(Users().SetEnabled(name, enabled).ok()) << name;
  }

  static bool Enabled(const std::string& name) {
    Result<bool> enabled = Users().GetEnabled(name);
    EXPECT_TRUE(enabled.ok()) << name;
    return enabled.ok() && *enabled;
  }

  std::string TrackingFile() const { return root_.ReadDataFile(kTrackingFile); }

  testing::TempMachineRoot root_;
  testing::LogCapture log_{root_};
};

struct Account {
  std::string name;
  bool enabled;
  std::string privilege = "administrator";
};

struct DoQuitCase {
  std::string title;
  std::vector<Account> accounts;                   // besides the built-in ones
  std::optional<bool> administrator_when_tracked;  // nothing: never tracked
  bool administrator_at_quit;
  std::map<std::string, bool> want;  // enabled states after DoQuit
  std::vector<std::string> want_info;
};

void PrintTo(const DoQuitCase& c, std::ostream* out) { *out << c.title; }

class DoQuitTest : public QuitManagerTest, public ::testing::WithParamInterface<DoQuitCase> {};

TEST_P(DoQuitTest, RestoresAdministratorsOnlyWhenNoneIsEnabled) {
  const DoQuitCase& c = GetParam();
  for (const Account& account : c.accounts) {
    AddAccount(account.name, account.enabled, account.privilege);
  }
  if (c.administrator_when_tracked.has_value()) {
    SetEnabled(kAdministrator, *c.administrator_when_tracked);
    ASSERT_TRUE(Track().ok());
  }
  SetEnabled(kAdministrator, c.administrator_at_quit);

  DoQuit();

  for (const auto& [name, enabled] : c.want) EXPECT_EQ(Enabled(name), enabled) << name;
  for (const std::string& line : c.want_info) EXPECT_TRUE(log_.Logged("info", line)) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Situations, DoQuitTest,
    ::testing::Values(
        DoQuitCase{"AnotherEnabledAdministrator",
                   {{user::kServiceAccount, true}, {"alice", true}, {"bob", false}},
                   false,
                   false,
                   {{kAdministrator, false}, {"alice", true}, {"bob", false}},
                   {"DoQuit: There's an enabled admin (alice), skip"}},
        DoQuitCase{"OnlyServiceAccountAndDisabledAdministrator",
                   {{user::kServiceAccount, true}, {"carol", false}, {"dave", true, "general"}},
                   std::nullopt,
                   false,
                   {{kAdministrator, true},
                    {"carol", true},
                    {"dave", true},
                    {user::kServiceAccount, true}},
                   {"DoQuit: There's no enabled admin, do quit",
                    "enableAdmins: re-enable Administrator", "enableAdmins: re-enable carol"}},
        DoQuitCase{
            "AdministratorTrackedEnabledThenDisabled",
            {{user::kServiceAccount, false}},
            true,
            false,
            {{kAdministrator, true}, {user::kServiceAccount, true}},
            {"enableAdmins: re-enable Administrator", "enableAdmins: re-enable derizorurezered",
             "DoQuitRecover for Administrator, true"}},
        DoQuitCase{"AdministratorTrackedDisabled",
                   {{"erin", false}},
                   false,
                   false,
                   {{kAdministrator, false}, {"erin", true}},
                   {"enableAdmins: re-enable Administrator", "enableAdmins: re-enable erin",
                    "DoQuitRecover for Administrator, false"}}),
    [](const ::testing::TestParamInfo<DoQuitCase>& info) { return info.param.title; });

TEST_F(QuitManagerTest, DoQuitWithoutTrackingFileStillEnablesAdministrators) {
  DoQuit();

  EXPECT_TRUE(Enabled(kAdministrator));
  EXPECT_TRUE(log_.Logged("info", "enableAdmins: re-enable Administrator"));
  EXPECT_NE(log_.Log().find("level=error msg=\"recoverTracked: ReadFileToStruct failed, "),
            std::string::npos)
      << log_.Log();
}

TEST_F(QuitManagerTest, TrackWritesOnceAndNeverOverwrites) {
  ASSERT_TRUE(Track().ok());
  EXPECT_EQ(TrackingFile(), R"({"user_map":{"Administrator":{"enabled":false}}})");
  struct stat info {};
  ASSERT_EQ(::stat(root_.DataPath(kTrackingFile).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  SetEnabled(kAdministrator, true);
  ASSERT_TRUE(Track().ok());
  EXPECT_EQ(TrackingFile(), R"({"user_map":{"Administrator":{"enabled":false}}})");
}

TEST_F(QuitManagerTest, TrackWithoutBuiltInAdministratorNotesAnEmptyTable) {
  ASSERT_TRUE(Users().Rename(kAdministrator, "Administrateur").ok());

  ASSERT_TRUE(Track().ok());

  EXPECT_EQ(TrackingFile(), R"({"user_map":{}})");
  EXPECT_TRUE(log_.Logged("info", "quit_manager track for Administrator not exists"));
}

TEST_F(QuitManagerTest, TrackingFileRoundTrips) {
  QuitManager tracked;
  tracked.UserMap["Administrator"].Enabled = true;
  tracked.UserMap["Gäst \"x\""].Enabled = false;
  Result<std::string> json = EncodeJson(tracked);
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(*json,
            R"({"user_map":{"Administrator":{"enabled":true},"Gäst \"x\"":{"enabled":false}}})");

  QuitManager decoded;
  ASSERT_TRUE(DecodeJson(*json, decoded).ok());
  EXPECT_EQ(decoded, tracked);

  for (const char* bad : {R"({"user_map":[]})", R"({"user_map":{"a":1}})", R"({"user_map":{)"}) {
    QuitManager target;
    EXPECT_FALSE(DecodeJson(bad, target).ok()) << bad;
  }
  QuitManager cleared = tracked;
  ASSERT_TRUE(DecodeJson(R"({"user_map":null})", cleared).ok());
  EXPECT_TRUE(cleared.UserMap.empty());
}

TEST_F(QuitManagerTest, DoQuitWhileStoppingChangesNothing) {
  runtime::AbortSignal().Cancel();

  DoQuit();

  EXPECT_FALSE(Enabled(kAdministrator));
  EXPECT_TRUE(log_.Logged("error", "lock user.SyncCritical, service aborted"));
}

}  // namespace
}  // namespace corvqxia::quit_manager
