// The account layer's sign-out on the native machine, against a real login of the computer
// (tests/support/audit_login.h): the layer works unchanged over the native sessions.

#include <gtest/gtest.h>
#include <signal.h>
#include <systemd/sd-daemon.h>

#include <string>

#include "lib/platform/machine_kind.h"
#include "lib/user/platform/user_platform.h"
#include "tests/support/audit_login.h"

namespace corvqxia::user {
namespace {

class NativeLogoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (sd_booted() > 0) GTEST_SKIP() << "systemd runs here: the computer's sessions are logind's";
    platform::SelectMachine({.kind = platform::MachineKind::kNative, .admin_group = "sudo"});
  }
  void TearDown() override { platform::SelectMachine({}); }
};

TEST_F(NativeLogoutTest, SignsOutTheUsersLoginAndEndsItsProcesses) {
  // A login uid without an account: the session's user is the uid as a number, unique to this test
  // process.
  testing::AuditLogin login(testing::UidWithoutAccount());
  ASSERT_EQ(login.error(), "");
  const std::string user = std::to_string(testing::UidWithoutAccount());
  UserPlatform users;

  const Result<bool> signed_out = users.Logout(user);
  ASSERT_TRUE(signed_out.ok()) << signed_out.error().Message();
  EXPECT_TRUE(*signed_out);
  EXPECT_EQ(login.LeaderEndingSignal(), SIGTERM);
  EXPECT_EQ(login.MemberEndingSignal(), SIGTERM);
  const Result<bool> again = users.Logout(user);
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_FALSE(*again) << "the user has no session left";
}

}  // namespace
}  // namespace corvqxia::user
