// The native machine's sessions without logind: the audit sessions of real logins made by the
// test (tests/support/audit_login.h), and the session ids made from logind's names.

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <systemd/sd-daemon.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "lib/platform/machine_kind.h"
#include "lib/platform/native/sessions.h"
#include "lib/platform/sessions.h"
#include "tests/support/audit_login.h"
#include "tests/support/result_matchers.h"

namespace corvqxia::platform::native {
namespace {

using namespace std::chrono_literals;
using testing::AuditLogin;

std::optional<int> Code(const Error& error) { return error.SystemCode(); }

uid_t NobodyUid() {
  const passwd* nobody = ::getpwnam("nobody");
  return nobody != nullptr ? nobody->pw_uid : 65534;
}

// The session `id` of `sessions`, if listed.
std::optional<SessionInfo> Listed(const std::vector<SessionInfo>& sessions, std::uint32_t id) {
  const auto at = std::find_if(sessions.begin(), sessions.end(),
                               [&](const SessionInfo& s) { return s.session_id == id; });
  if (at == sessions.end()) return std::nullopt;
  return *at;
}

TEST(NativeSessionIdTest, IsMadeFromTheSessionsNameAlone) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> id;
  };
  for (const Case& c : std::vector<Case>{
           {"1", 1},
           {"3", 3},
           {"2147483647", 2147483647U},
           {"c0", 0x80000000U},
           {"c1", 0x80000001U},
           {"c2147483647", 0xFFFFFFFFU},
           // Session 0 is the computer's own; other texts are not logind's.
           {"0", std::nullopt},
           {"03", std::nullopt},
           {"2147483648", std::nullopt},
           {"4294967295", std::nullopt},
           {"c", std::nullopt},
           {"c01", std::nullopt},
           {"c2147483648", std::nullopt},
           {"C1", std::nullopt},
           {"", std::nullopt},
           {"+1", std::nullopt},
           {"-1", std::nullopt},
           {"1 ", std::nullopt},
           {"x1", std::nullopt},
       }) {
    EXPECT_EQ(SessionIdOfName(c.name), c.id) << '"' << c.name << '"';
  }
}

TEST(AuditSessionsTest, ListsTheLoginsWithTheAccountsOfTheirLoginUids) {
  const uid_t unnamed = testing::UidWithoutAccount();
  AuditLogin nobody(NobodyUid());
  AuditLogin stranger(unnamed);
  ASSERT_EQ(nobody.error(), "");
  ASSERT_EQ(stranger.error(), "");

  AuditSessions source;
  const Result<std::vector<SessionInfo>> sessions = EnumerateSessions(source);
  ASSERT_THAT(sessions, testing::IsOk());
  ASSERT_FALSE(sessions->empty());
  EXPECT_EQ(sessions->front().session_id, 0u);
  EXPECT_EQ(sessions->front().win_station_name, "Services");
  EXPECT_EQ(sessions->front().state, SessionState::kDisconnected);
  EXPECT_TRUE(std::is_sorted(
      sessions->begin(), sessions->end(),
      [](const SessionInfo& a, const SessionInfo& b) { return a.session_id < b.session_id; }));

  struct Case {
    const AuditLogin& login;
    std::string user;
  };
  for (const Case& c : {Case{nobody, "nobody"}, Case{stranger, std::to_string(unnamed)}}) {
    const std::optional<SessionInfo> listed = Listed(*sessions, c.login.audit_session());
    ASSERT_TRUE(listed) << c.user;
    EXPECT_EQ(listed->win_station_name, std::to_string(c.login.audit_session()));
    EXPECT_EQ(listed->state, SessionState::kActive);
    const Result<std::string> user = QuerySessionUserName(source, c.login.audit_session());
    ASSERT_THAT(user, testing::IsOk());
    EXPECT_EQ(*user, c.user);
  }
  EXPECT_EQ(*QuerySessionUserName(source, 0), "");
  // Ids of logind's own counter never name an audit session.
  EXPECT_EQ(Code(QuerySessionUserName(source, 0x80000001U).error()), kErrorFileNotFound);
}

TEST(AuditSessionsTest, SigningOutEndsEveryProcessOfTheSessionAndNoOther) {
  AuditLogin signed_out(NobodyUid(), /*leader_ignores_term=*/true);
  AuditLogin other(NobodyUid());
  ASSERT_EQ(signed_out.error(), "");
  ASSERT_EQ(other.error(), "");
  ASSERT_NE(signed_out.audit_session(), other.audit_session());

  AuditSessions source(/*grace=*/100ms);
  const std::uint32_t id = signed_out.audit_session();
  ASSERT_THAT(LogoffSession(source, id), testing::IsOk());
  EXPECT_EQ(signed_out.LeaderEndingSignal(), SIGKILL) << "the leader ignored SIGTERM";
  EXPECT_EQ(signed_out.MemberEndingSignal(), SIGTERM);
  EXPECT_TRUE(other.Running()) << "a process of another session was signalled";

  const Result<std::vector<SessionInfo>> left = EnumerateSessions(source);
  ASSERT_THAT(left, testing::IsOk());
  EXPECT_FALSE(Listed(*left, id));
  EXPECT_TRUE(Listed(*left, other.audit_session()));
  EXPECT_EQ(Code(LogoffSession(source, id)), kErrorFileNotFound);
  EXPECT_EQ(Code(source.End(NativeSession{id, std::to_string(id), "nobody"})), kErrorFileNotFound)
      << "a session that ended between the listing and the sign-out";
  EXPECT_EQ(Code(LogoffSession(source, 0)), kErrorAccessDenied);
}

TEST(AuditSessionsTest, AnUnreadableProcRootIsAnError) {
  AuditSessions source(1ms, "/nonexistent/proc");
  EXPECT_FALSE(EnumerateSessions(source).ok());
  EXPECT_FALSE(LogoffSession(source, 1).ok());
}

// The platform's functions on the native machine, which reach the computer's own logins.
class NativeMachineSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (sd_booted() > 0) GTEST_SKIP() << "systemd runs here: the computer's sessions are logind's";
    SelectMachine({.kind = MachineKind::kNative, .admin_group = "sudo"});
  }
  void TearDown() override { SelectMachine({}); }
};

TEST_F(NativeMachineSessionsTest, TheSessionCallsReachTheComputersLogins) {
  AuditLogin login(NobodyUid());
  ASSERT_EQ(login.error(), "");
  const std::uint32_t id = login.audit_session();

  const Result<std::vector<SessionInfo>> sessions = platform::WTSEnumerateSessions();
  ASSERT_THAT(sessions, testing::IsOk());
  EXPECT_EQ(sessions->front().win_station_name, "Services");
  EXPECT_TRUE(Listed(*sessions, id));
  EXPECT_EQ(*platform::WTSQuerySessionUserName(id), "nobody");

  EXPECT_EQ(Code(platform::StartSession("nobody", "Console").error()), kErrorNotSupported);
  EXPECT_EQ(Code(platform::SetSessionState(id, SessionState::kDisconnected)), kErrorNotSupported);

  ASSERT_THAT(platform::WTSLogoffSession(id), testing::IsOk());
  EXPECT_EQ(login.LeaderEndingSignal(), SIGTERM);
  EXPECT_EQ(login.MemberEndingSignal(), SIGTERM);
  EXPECT_EQ(Code(platform::WTSLogoffSession(0)), kErrorAccessDenied);
}

}  // namespace
}  // namespace corvqxia::platform::native
