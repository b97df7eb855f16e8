#include "lib/activity/activity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "lib/db/activity_db.h"
#include "lib/platform/emulated/computer_name.h"
#include "lib/runtime/config_manager.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::activity {
namespace {

using namespace std::chrono_literals;

const db::Time kTime(std::chrono::sys_days(std::chrono::year(2025) / 1 / 2) + 3h + 4min + 5s +
                     6789123ns);
// kTime in whole milliseconds since 1970.
constexpr std::int64_t kTimeMillis = 1735787045006;

db::ActivityCtx Event(std::string name, std::vector<std::string> args, std::int64_t level = 0) {
  return db::ActivityCtx{.ID = 7,
                         .Level = level,
                         .LogTime = kTime,
                         .Actor = "alice",
                         .Event = std::move(name),
                         .DisplayArgs = std::move(args)};
}

TEST(ToMessageTest, RendersEveryTemplate) {
  const struct {
    const char* event;
    std::vector<std::string> args;
    const char* sentence;
  } kCases[] = {
      {"user_enabled", {"bob", "pc"}, "bob has been taken over by DU Dozavavu successfully."},
      {"user_disabled", {"bob", "pc"}, "bob has been disabled on pc successfully."},
      {"user_renamed", {"bob", "rob", "pc"}, "bob has been renamed to rob on pc."},
      {"user_privilege_changed",
       {"bob", "admin", "general user", "pc"},
       "bob's privilege has been changed from admin to general user on pc successfully."},
      {"user_signed_out", {"bob", "pc"}, "bob has been forced to sign out on pc."},
      {"agent_approved", {"pc"}, "pc has been taken over by DU Dozavavu successfully."},
      {"agent_upgraded", {"pc", "2.0"}, "Agent on pc has been upgraded to 2.0 successfully."},
      {"agent_uninstalled",
       {"pc"},
       "pc has been changed to Agent Removed status as the agent is detected to be uninstalled "
       "on the device."},
      {"user_login_succeeded", {"bob", "pc"}, "bob has signed in to pc successfully."},
      {"user_login_failed", {"bob", "pc"}, "bob has failed to sign in to pc."},
      {"user_created",
       {"bob", "pc", "general user"},
       "bob has been created on pc as a general user successfully."},
      {"user_password_updated", {"bob", "pc"}, "bob's password has been changed on pc."},
      // Arguments beyond the template's are ignored; an argument's own brackets stay as they are.
      {"user_signed_out", {"[1]", "pc", "extra"}, "[1] has been forced to sign out on pc."},
  };
  for (const auto& c : kCases) {
    const std::optional<protocol::ActivityMessage> message = ToMessage(Event(c.event, c.args));
    ASSERT_TRUE(message.has_value()) << c.event;
    EXPECT_EQ(message->Event, c.sentence) << c.event;
  }
}

TEST(ToMessageTest, FailsWithoutTemplateOrArgument) {
  const struct {
    const char* event;
    std::vector<std::string> args;
  } kCases[] = {
      {"no_such_event", {"bob", "pc"}},
      {"", {}},
      {"USER_ENABLED", {"bob", "pc"}},
      {"user_privilege_changed", {"bob", "admin", "general user"}},  // [3] with three arguments
      {"user_renamed", {}},
  };
  for (const auto& c : kCases) {
    EXPECT_FALSE(ToMessage(Event(c.event, c.args)).has_value()) << c.event;
  }
}

TEST(ToMessageTest, LevelNamesTimestampAndActor) {
  const struct {
    std::int64_t level;
    const char* name;
  } kCases[] = {{0, "info"}, {1, "warning"}, {2, "error"}, {3, ""}, {-1, ""}};
  for (const auto& c : kCases) {
    const std::optional<protocol::ActivityMessage> message =
        ToMessage(Event("agent_approved", {"pc"}, c.level));
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->Level, c.name) << c.level;
    EXPECT_EQ(message->Timestamp, kTimeMillis);
    EXPECT_EQ(message->Actor, "alice");
  }
}

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db::ActivityDb().Init().ok());
    ASSERT_TRUE(platform::emulated::SetComputerNames({"PC-7", "pc-7"}).ok());
    InitHostName();
  }

  static std::vector<db::ActivityCtx> Cached() {
    std::vector<db::ActivityCtx> events;
    EXPECT_TRUE(db::ActivityDb().ListActivityCache(1000, events).ok());
    return events;
  }

  testing::TempMachineRoot root_;
};

TEST_F(RecorderTest, RecordersStoreSystemEventsWithTheHostName) {
  const struct {
    std::function<void()> record;
    const char* event;
    std::vector<std::string> args;
  } kCases[] = {
      {[] { AddUserEnabled("bob"); }, "user_enabled", {"bob", "pc-7"}},
      {[] { AddUserDisabled("bob"); }, "user_disabled", {"bob", "pc-7"}},
      {[] { AddUserRenamed("bob", "rob"); }, "user_renamed", {"bob", "rob", "pc-7"}},
      {[] { AddUserPrivilegeChanged("bob", "general", "administrator"); },
       "user_privilege_changed",
       {"bob", "general user", "admin", "pc-7"}},
      {[] { AddUserSignedOut("bob"); }, "user_signed_out", {"bob", "pc-7"}},
      {[] { AddAgentApproved(); }, "agent_approved", {"pc-7"}},
      {[] { AddAgentUpgraded("3.1"); }, "agent_upgraded", {"pc-7", "3.1"}},
  };
  const auto before = std::chrono::system_clock::now();
  for (const auto& c : kCases) c.record();
  const auto after = std::chrono::system_clock::now();

  const std::vector<db::ActivityCtx> cached = Cached();
  ASSERT_EQ(cached.size(), std::size(kCases));
  for (std::size_t i = 0; i < cached.size(); ++i) {
    EXPECT_EQ(cached[i].Event, kCases[i].event);
    EXPECT_EQ(cached[i].DisplayArgs, kCases[i].args) << kCases[i].event;
    EXPECT_EQ(cached[i].Level, 0);
    EXPECT_EQ(cached[i].Actor, "system");
    EXPECT_GE(cached[i].LogTime, before);
    EXPECT_LE(cached[i].LogTime, after);
    EXPECT_TRUE(ToMessage(cached[i]).has_value()) << kCases[i].event;
  }
}

TEST_F(RecorderTest, PrivilegeLabels) {
  const struct {
    const char* privilege;
    const char* label;
  } kCases[] = {
      {"administrator", "admin"},
      {"Administrator", "admin"},
      {"sudo", "admin (password required sudo)"},
      {"SUDO", "admin (password required sudo)"},
      {"general", "general user"},
      {"local_admin", "general user"},
      {"", "general user"},
  };
  for (const auto& c : kCases) AddUserPrivilegeChanged("bob", c.privilege, c.privilege);

  const std::vector<db::ActivityCtx> cached = Cached();
  ASSERT_EQ(cached.size(), std::size(kCases));
  for (std::size_t i = 0; i < cached.size(); ++i) {
    EXPECT_EQ(cached[i].DisplayArgs,
              (std::vector<std::string>{"bob", kCases[i].label, kCases[i].label, "pc-7"}))
        << kCases[i].privilege;
  }
}

TEST_F(RecorderTest, PrivilegeChangeRendersLowerCasedLabels) {
  AddUserPrivilegeChanged("bob", "Administrator", "sudo");
  const std::vector<db::ActivityCtx> cached = Cached();
  ASSERT_EQ(cached.size(), 1u);
  const std::optional<protocol::ActivityMessage> message = ToMessage(cached[0]);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->Event,
            "bob's privilege has been changed from admin to admin (password required sudo) on "
            "pc-7 successfully.");
}

TEST_F(RecorderTest, AddToCacheKeepsTheCallersFieldsAndLetsTheDatabaseNumber) {
  AddToCache(0, 0, kTime, "x", "first", {});
  AddToCache(99, 2, kTime, "carol", "user_login_failed", {"carol", "pc"});

  const std::vector<db::ActivityCtx> cached = Cached();
  ASSERT_EQ(cached.size(), 2u);
  EXPECT_EQ(cached[1], (db::ActivityCtx{.ID = cached[0].ID + 1,
                                        .Level = 2,
                                        .LogTime = kTime,
                                        .Actor = "carol",
                                        .Event = "user_login_failed",
                                        .DisplayArgs = {"carol", "pc"}}));
}

struct UpgradeCase {
  const char* name;
  std::optional<std::string> stored;  // nothing: the first start after installation
  bool recorded;
};

void PrintTo(const UpgradeCase& c, std::ostream* os) { *os << c.name; }

class UpdateIfAgentUpgradedTest : public RecorderTest,
                                  public ::testing::WithParamInterface<UpgradeCase> {};

TEST_P(UpdateIfAgentUpgradedTest, RecordsOnlyAVersionChange) {
  if (GetParam().stored) root_.WriteDataFile(runtime::kAgentVersionConfig, *GetParam().stored);

  UpdateIfAgentUpgraded("1.0.0-00401");

  EXPECT_EQ(root_.ReadDataFile(runtime::kAgentVersionConfig), "1.0.0-00401");
  const std::vector<db::ActivityCtx> cached = Cached();
  if (!GetParam().recorded) {
    EXPECT_TRUE(cached.empty());
    return;
  }
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_EQ(cached[0].Event, "agent_upgraded");
  EXPECT_EQ(cached[0].DisplayArgs, (std::vector<std::string>{"pc-7", "1.0.0-00401"}));
}

INSTANTIATE_TEST_SUITE_P(Versions, UpdateIfAgentUpgradedTest,
                         ::testing::Values(UpgradeCase{"FirstStart", std::nullopt, true},
                                           UpgradeCase{"OtherVersion", "0.9.0-00100", true},
                                           UpgradeCase{"SameVersion", "1.0.0-00401", false}),
                         [](const ::testing::TestParamInfo<UpgradeCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace corvqxia::activity
