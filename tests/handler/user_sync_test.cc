// The user synchronisation on an emulated machine: answers applied to both stores and to the local
// accounts, the runs of SyncUser, the pushed events, and what a bad answer leaves behind.

#include "lib/handler/user_sync.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/activity/activity.h"
#include "lib/db/activity_db.h"
#include "lib/platform/emulated/accounts_state.h"
#include "lib/platform/sessions.h"
#include "lib/protocol/user.h"
#include "lib/user/platform/user_platform.h"
#include "tests/db/db_test_util.h"
#include "tests/support/fake_conversation.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_accounts.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::handler {
namespace {

using user::UserCtx;

// Records the sign-in answers given.
class RecordingLogins : public login_manager::ILoginManager {
 public:
  void Done(const UserCtx& user, bool forbidden) override {
    answers.push_back((forbidden ? "forbidden " : "allowed ") + user.Username);
  }
  Result<UserCtx> Request(const std::string& /*username*/, Duration /*limit*/) override {
    return Error::New("not asked in these tests");
  }

  std::vector<std::string> answers;
};

// A lock that is never obtained.
class RefusingLock : public runtime::ISystemLock {
 public:
  Error Lock() override { return Error::New("refused"); }
  Error TryLock(Duration /*duration*/) override { return runtime::ErrFileLockLocked(); }
  Error Unlock() override { return Error(); }
};

// Counts the synchronisations asked for.
class CountingSync : public ISyncService {
 public:
  Error SyncUser(bool local) override {
    calls.push_back(local);
    return Error();
  }
  std::vector<bool> calls;
};

// Local accounts in memory whose sign-out of one account writes a byte to `reached` and then never
// returns: an account call that the process is killed in.
class AccountsHangingAtSignOut : public testing::MemoryAccounts {
 public:
  AccountsHangingAtSignOut(std::string name, int reached)
      : name_(std::move(name)), reached_(reached) {}

  Result<bool> Logout(const std::string& name) override {
    if (name != name_) return MemoryAccounts::Logout(name);
    const char byte = 'h';
    if (::write(reached_, &byte, 1) != 1) ::_exit(2);
    while (true) ::pause();
  }

 private:
  std::string name_;
  int reached_;
};

protocol::UserInfo Info(const std::string& id, const std::string& name,
                        const std::string& privilege = user::kPrivilegeGeneral,
                        const std::string& status = user::kStatusActive, bool license = true) {
  protocol::UserInfo info;
  info.UserID = id;
  info.Username = name;
  info.DisplayName = "Full " + name;
  info.HashType = "pbkdf2-sha256";
  info.HashMeta = R"({"iterations":1000})";
  info.SrpSalt = "AA01";
  info.SrpVerifier = "BB02";
  info.UserStatus = status;
  info.Privilege = privilege;
  info.Version = 1;
  info.License = license;
  return info;
}

std::string Answer(const std::string& idType, const std::vector<protocol::UserInfo>& users,
                   const std::vector<std::string>& notFound = {},
                   const std::vector<std::string>& forbidden = {}) {
  protocol::UserInfos answer;
  answer.IdType = idType;
  answer.Users = users;
  answer.NotFound = notFound;
  answer.Forbidden = forbidden;
  return EncodeJson(answer).value();
}

class UserSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::emulated::InitAccounts().ok());
    ASSERT_TRUE(db::ActivityDb().Init().ok());
    ASSERT_TRUE(verifier_->InitWithPath(*db::db_testing::KeyOf(0x11), ":memory:").ok());
    ASSERT_TRUE(random_.InitWithPath(":memory:").ok());
    flags_.Set({runtime::kConversationOnlineFlag});
  }

  UserSyncEnv Env(runtime::ISystemLock* syncLock = nullptr,
                  user::UserInterface* accounts = nullptr) {
    return UserSyncEnv{.accounts = accounts != nullptr ? *accounts : accounts_,
                       .verifierDb = [this] { return verifier_; },
                       .randomDb = random_,
                       .logins = logins_,
                       .conversation = conversation_,
                       .flags = flags_,
                       .syncCritical = syncLock != nullptr ? *syncLock : syncLock_,
                       .dbCritical = dbLock_,
                       .lockLimit = Duration::zero()};
  }

  void Apply(const std::string& answer) { User(Env()).Handle(answer); }

  void AddAccount(const std::string& name, const std::string& privilege = user::kPrivilegeGeneral) {
    UserCtx user;
    user.Username = name;
    user.Privilege = privilege;
    ASSERT_TRUE(accounts_.Create(user, "Initial-Passw0rd").ok()) << name;
  }

  // Starts a session of `name`; SignedIn tells whether it still has one.
  static void SignIn(const std::string& name) {
    ASSERT_TRUE(platform::StartSession(name, "Console").ok()) << name;
  }
  bool SignedIn(const std::string& name) {
    Result<bool> exists = accounts_.IsExists(name);
    if (!exists.ok() || !*exists) return false;
    const Result<std::vector<platform::SessionInfo>> sessions = platform::WTSEnumerateSessions();
    for (const platform::SessionInfo& session : sessions.value()) {
      Result<std::string> user = platform::WTSQuerySessionUserName(session.session_id);
      if (user.ok() && *user == name) return true;
    }
    return false;
  }

  std::vector<std::string> StoredNames() {
    std::vector<UserCtx> users;
    EXPECT_TRUE(verifier_->ListUsers(users).ok());
    std::vector<std::string> names;
    for (const UserCtx& user : users) names.push_back(user.Username);
    return names;
  }
  std::vector<std::string> RandomNames() {
    std::vector<db::RandomDbUserCtx> users;
    EXPECT_TRUE(random_.ListUsers(users).ok());
    std::vector<std::string> names;
    for (const db::RandomDbUserCtx& user : users) names.push_back(user.Username);
    return names;
  }

  // Each activity event as "event arg0 arg1 ..." without the host name, oldest first.
  static std::vector<std::string> Events() {
    std::vector<db::ActivityCtx> events;
    EXPECT_TRUE(db::ActivityDb().ListActivityCache(1000, events).ok());
    std::vector<std::string> lines;
    for (const db::ActivityCtx& event : events) {
      std::string line = event.Event;
      for (std::size_t i = 0; i + 1 < event.DisplayArgs.size(); ++i) {
        line += "|" + event.DisplayArgs[i];
      }
      lines.push_back(line);
    }
    return lines;
  }

  std::string Privilege(const std::string& name) { return accounts_.GetPrivilege(name).value(); }
  bool Enabled(const std::string& name) { return accounts_.GetEnabled(name).value(); }

  // The requests queued, each decoded.
  std::vector<protocol::GetUsers> Requests() {
    std::vector<protocol::GetUsers> requests;
    for (const std::string& sent : conversation_.Sent()) {
      EXPECT_EQ(sent.rfind("user ", 0), 0u) << sent;
      protocol::GetUsers request;
      EXPECT_TRUE(DecodeJson(sent.substr(5), request).ok()) << sent;
      requests.push_back(request);
    }
    return requests;
  }

  testing::TempMachineRoot root_;
  testing::LogCapture log_{root_};
  user::UserInterface& accounts_ = user::UserInstance();
  std::shared_ptr<db::verifierDb> verifier_ = std::make_shared<db::verifierDb>();
  db::randomDb random_;
  RecordingLogins logins_;
  testing::FakeConversation conversation_;
  runtime::FlagWatcher flags_;
  runtime::SystemLock syncLock_{root_.DataPath("sync.lock")};
  runtime::SystemLock dbLock_{root_.DataPath("db.lock")};
};

TEST_F(UserSyncTest, AnswerMirrorsUsersOntoExistingAccountsAndAnswersSignIns) {
  AddAccount("alice", user::kPrivilegeGeneral);
  AddAccount("bob", user::kPrivilegeAdministrator);

  Apply(Answer(protocol::kIdTypeUsername,
               {Info("u1", "alice", user::kPrivilegeAdministrator),
                Info("u2", "bob", user::kPrivilegeAdministrator, user::kStatusDisabled),
                Info("u3", "carol")}));

  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"alice", "bob", "carol"}));
  EXPECT_EQ(RandomNames(), (std::vector<std::string>{"alice", "bob", "carol"}));
  EXPECT_EQ(accounts_.GetDisplayName("alice").value(), "Full alice");
  EXPECT_EQ(Privilege("alice"), user::kPrivilegeAdministrator);
  EXPECT_FALSE(Enabled("bob"));
  EXPECT_FALSE(accounts_.IsExists("carol").value());  // never created here
  EXPECT_EQ(logins_.answers,
            (std::vector<std::string>{"allowed carol", "allowed bob", "allowed alice"}));
  // bob had no session to end: he is disabled, not reported as signed out.
  EXPECT_EQ(Events(), (std::vector<std::string>{"user_privilege_changed|alice|general user|admin",
                                                "user_disabled|bob"}));

  // A new user's password is dirty; the flag stays set when the same user comes again.
  Apply(Answer(protocol::kIdTypeID, {Info("u1", "alice", user::kPrivilegeAdministrator)}));
  EXPECT_TRUE(random_.GetUser("u1", "").value().PwDirty);
}

TEST_F(UserSyncTest, RefusedIdentifiersRemoveStoredUsersSignThemOutAndDisableThem) {
  AddAccount("alice");
  AddAccount("bob");
  AddAccount("dave");
  Apply(Answer(protocol::kIdTypeID, {Info("u1", "alice"), Info("u2", "bob"), Info("u4", "dave")}));
  SignIn("alice");
  logins_.answers.clear();

  // By ID: not found, forbidden and unlicensed; a Username answer naming nobody stored.
  Apply(Answer(protocol::kIdTypeID,
               {Info("u4", "dave", user::kPrivilegeGeneral, user::kStatusActive, false)}, {"u1"},
               {"u2", "u9"}));
  Apply(Answer(protocol::kIdTypeUsername, {}, {"Zed"}));

  EXPECT_TRUE(StoredNames().empty());
  EXPECT_TRUE(RandomNames().empty());
  for (const char* name : {"alice", "bob", "dave"}) {
    EXPECT_TRUE(accounts_.IsExists(name).value()) << name;  // the account itself stays
    EXPECT_FALSE(Enabled(name)) << name;
  }
  EXPECT_FALSE(SignedIn("alice"));
  EXPECT_EQ(logins_.answers, (std::vector<std::string>{"forbidden dave", "forbidden bob",
                                                       "forbidden alice", "forbidden Zed"}));
  // Only alice had a session to end.
  const std::vector<std::string> events = Events();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(events.end() - 4, events.end()),
            (std::vector<std::string>{"user_signed_out|alice", "user_disabled|alice",
                                      "user_disabled|bob", "user_disabled|dave"}));
}

TEST_F(UserSyncTest, RenameMovesTheAccountAndAThirdAccountHoldingTheNameMovesAside) {
  AddAccount("alice");
  AddAccount("alicia");  // someone else's account holds the new name
  AddAccount("bob");
  Apply(Answer(protocol::kIdTypeID, {Info("u1", "alice"), Info("u2", "bob")}));
  SignIn("alice");

  protocol::UserInfo renamed = Info("u1", "alicia");
  renamed.DisplayName = "Alicia";
  Apply(Answer(protocol::kIdTypeID, {renamed, Info("u2", "BOB")}));

  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"alicia", "BOB"}));
  EXPECT_FALSE(accounts_.IsExists("alice").value());
  EXPECT_TRUE(accounts_.IsExists("alicia-1").value());
  EXPECT_EQ(accounts_.GetDisplayName("alicia").value(), "Alicia");
  EXPECT_FALSE(SignedIn("alicia"));
  // A change of letter case only keeps the local name.
  const std::vector<std::string> names = accounts_.List().value();
  EXPECT_NE(std::find(names.begin(), names.end(), "bob"), names.end());
  const std::vector<std::string> events = Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "user_renamed|alice|alicia"), 1);
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.starts_with("user_renamed"); }),
            1);
}

TEST_F(UserSyncTest, SignOutComesBeforeTheAccountLosesRightsOrIsDisabled) {
  AddAccount("alice", user::kPrivilegeAdministrator);
  AddAccount("bob");
  AddAccount("carol");
  Apply(Answer(protocol::kIdTypeID, {Info("u1", "alice", user::kPrivilegeAdministrator),
                                     Info("u2", "bob"), Info("u3", "carol")}));
  for (const char* name : {"alice", "bob", "carol"}) SignIn(name);
  const std::size_t before = Events().size();

  Apply(Answer(protocol::kIdTypeID,
               {Info("u1", "alice", user::kPrivilegeGeneral),
                Info("u2", "bob", user::kPrivilegeGeneral, user::kStatusDisabled),
                Info("u3", "carol", user::kPrivilegeSudo)}));

  EXPECT_EQ(Privilege("alice"), user::kPrivilegeGeneral);
  EXPECT_FALSE(SignedIn("alice"));
  EXPECT_FALSE(SignedIn("bob"));
  EXPECT_FALSE(Enabled("bob"));
  // "sudo" for a general account: no sign-out, no group change, an activity at each modification.
  EXPECT_TRUE(SignedIn("carol"));
  EXPECT_EQ(Privilege("carol"), user::kPrivilegeGeneral);
  Apply(Answer(protocol::kIdTypeID, {Info("u3", "carol", user::kPrivilegeSudo)}));
  const std::vector<std::string> events = Events();
  EXPECT_EQ(
      std::vector<std::string>(events.begin() + static_cast<std::ptrdiff_t>(before), events.end()),
      (std::vector<std::string>{
          "user_signed_out|alice", "user_privilege_changed|alice|admin|general user",
          "user_signed_out|bob", "user_disabled|bob",
          "user_privilege_changed|carol|general user|admin (password required sudo)",
          "user_privilege_changed|carol|general user|admin (password required sudo)"}));
}

TEST_F(UserSyncTest, EventsOfAnAnswerOutliveTheAgentKilledBeforeTheAnswerEnds) {
  int reached[2];
  ASSERT_EQ(::pipe(reached), 0);
  // The child applies the answer through the stores the fixture opened, none of them in a
  // transaction at the fork; the activity cache is read back here once the child is killed.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(reached[0]);
    AccountsHangingAtSignOut accounts("bob", reached[1]);
    accounts.Reset({"alice", "bob"});
    // alice is signed out and disabled; then bob's sign-out hangs until the kill.
    User(Env(nullptr, &accounts))
        .Handle(Answer(protocol::kIdTypeUsername,
                       {Info("u1", "alice", user::kPrivilegeGeneral, user::kStatusDisabled),
                        Info("u2", "bob", user::kPrivilegeGeneral, user::kStatusDisabled)}));
    ::_exit(1);
  }
  ::close(reached[1]);
  pollfd readable{.fd = reached[0], .events = POLLIN, .revents = 0};
  char byte = 0;
  const bool hung = ::poll(&readable, 1, 60'000) == 1 && ::read(reached[0], &byte, 1) == 1;
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(reached[0]);
  ASSERT_TRUE(hung) << "the answer never reached bob's sign-out";
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  EXPECT_EQ(Events(), (std::vector<std::string>{"user_signed_out|alice", "user_disabled|alice"}));
}

TEST_F(UserSyncTest, OneFailingUserIsUndoneInBothStoresAndTheOthersAreKept) {
  // Each store refuses one user.
  ASSERT_TRUE(random_
                  .WithConn([](db::Connection& conn) {
                    return conn.ExecScript(
                        "CREATE TRIGGER refuse BEFORE INSERT ON user WHEN NEW.userid = 'bad1' "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
                  })
                  .ok());
  ASSERT_TRUE(
      verifier_
          ->WithConn([](db::Connection& conn) {
            return conn.ExecScript(
                "CREATE TRIGGER refuse BEFORE INSERT ON user_table WHEN NEW.userid = 'bad2' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END");
          })
          .ok());
  AddAccount("bad2");

  Apply(Answer(protocol::kIdTypeID,
               {Info("u1", "alice"), Info("bad1", "bad1"),
                Info("bad2", "bad2", user::kPrivilegeAdministrator), Info("u3", "carol")}));

  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"alice", "carol"}));
  EXPECT_EQ(RandomNames(), (std::vector<std::string>{"alice", "carol"}));  // bad2 undone here too
  EXPECT_EQ(Privilege("bad2"), user::kPrivilegeGeneral);  // a user not stored is not applied
  EXPECT_EQ(logins_.answers.size(), 4u);                  // every user is answered
}

TEST_F(UserSyncTest, MalformedAnswersApplyWhatIsValidAndNeverCrash) {
  AddAccount("alice");
  struct Case {
    std::string title;
    std::string answer;
    std::vector<std::string> stored;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{", {}},
      {"nulls for lists and unknown fields",
       R"({"idType":"ID","users":null,"notFound":null,"forbidden":null,"extra":[1,2]})",
       {}},
      {"a name that cannot be an account, and one without identifier",
       Answer(protocol::kIdTypeID, {Info("u1", "bad/name"), Info("", "nobody"),
                                    Info("u2", std::string(21, 'x')), Info("u3", "alice")}),
       {"alice"}},
      {"duplicates and an identifier of the other kind",
       Answer(protocol::kIdTypeID, {Info("u3", "alice"), Info("u3", "alice")}, {"alice", "alice"}),
       {"alice"}},
      {"an unknown idType", Answer("Email", {Info("u3", "alice")}, {"u3"}), {"alice"}},
      {"two users whose names differ only in case, beside a good one",
       Answer(protocol::kIdTypeID, {Info("u4", "Dave"), Info("u5", "dave"), Info("u6", "erin")}),
       {"alice", "erin"}},
  };
  for (const Case& c : cases) {
    Apply(c.answer);
    EXPECT_EQ(StoredNames(), c.stored) << c.title;
  }
  EXPECT_TRUE(Enabled("alice"));
  EXPECT_TRUE(log_.Logged("error",
                          "Skip user 'Dave' (u4): another user of the answer has the same "
                          "name but for case"));
  EXPECT_TRUE(log_.Logged("error",
                          "Skip user 'dave' (u5): another user of the answer has the same "
                          "name but for case"));
}

TEST_F(UserSyncTest, AnswerOfAHundredThousandUsersIsAppliedWhole) {
  // The accounts in memory: this is about the answer's size, not the machine's account calls.
  testing::MemoryAccounts accounts;
  accounts.Reset({"name99999"});
  constexpr int kUsers = 100000;
  std::vector<protocol::UserInfo> users;
  users.reserve(kUsers);
  for (int i = 0; i < kUsers; ++i) {
    users.push_back(Info("id" + std::to_string(i), "name" + std::to_string(i)));
  }
  User(Env(nullptr, &accounts)).Handle(Answer(protocol::kIdTypeID, users));
  EXPECT_EQ(StoredNames().size(), static_cast<std::size_t>(kUsers));
  EXPECT_EQ(RandomNames().size(), static_cast<std::size_t>(kUsers));
  EXPECT_EQ(accounts.GetDisplayName("name99999").value(), "Full name99999");
  EXPECT_EQ(logins_.answers.size(), static_cast<std::size_t>(kUsers));
}

TEST_F(UserSyncTest, RemoteRunPurgesThenAsksByIDAndByName) {
  AddAccount("alice");
  AddAccount("bob");
  AddAccount("gone");
  Apply(Answer(protocol::kIdTypeID, {Info("u1", "alice"), Info("u9", "gone")}));
  ASSERT_TRUE(accounts_.Remove(Info("u9", "gone")).ok());

  AgentSyncService sync(Env());
  ASSERT_TRUE(sync.SyncUser(false).ok());

  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"alice"}));
  EXPECT_EQ(RandomNames(), (std::vector<std::string>{"alice"}));
  const std::vector<protocol::GetUsers> requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].IdType, "ID");
  EXPECT_EQ(requests[0].Users.value(), (std::vector<protocol::GetSingleUser>{{"u1", 1}}));
  EXPECT_EQ(requests[1].IdType, "Username");
  // Every local account without a stored user, the built-in ones among them; never the guest.
  const std::vector<protocol::GetSingleUser> byName = requests[1].Users.value();
  EXPECT_NE(std::find(byName.begin(), byName.end(), protocol::GetSingleUser{"bob", 0}),
            byName.end());
  for (const protocol::GetSingleUser& entry : byName) {
    EXPECT_FALSE(user::IsExcludedAccount(entry.ID)) << entry.ID;
    EXPECT_NE(entry.ID, "alice");
  }
}

TEST_F(UserSyncTest, LocalRunReappliesProfilesAndTurnsRemoteWhenAnAccountAppearsOnline) {
  AddAccount("alice");
  Apply(Answer(protocol::kIdTypeID, {Info("u1", "alice", user::kPrivilegeAdministrator)}));
  AgentSyncService sync(Env());

  // Offline: only the stored profile is applied again.
  flags_.Unset({runtime::kConversationOnlineFlag});
  ASSERT_TRUE(accounts_.SetPrivilege("alice", user::kPrivilegeGeneral).ok());
  ASSERT_TRUE(sync.SyncUser(true).ok());
  EXPECT_EQ(Privilege("alice"), user::kPrivilegeAdministrator);
  EXPECT_TRUE(conversation_.Sent().empty());

  // Online, first run since start: every account is new, so the run is remote.
  flags_.Set({runtime::kConversationOnlineFlag});
  ASSERT_TRUE(sync.SyncUser(true).ok());
  EXPECT_EQ(Requests().size(), 2u);
  // Nothing new: local.
  ASSERT_TRUE(sync.SyncUser(true).ok());
  EXPECT_EQ(Requests().size(), 2u);
  // A new account: remote again, asking for it by name.
  AddAccount("newcomer");
  ASSERT_TRUE(sync.SyncUser(true).ok());
  const std::vector<protocol::GetUsers> requests = Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2].Users.value(), (std::vector<protocol::GetSingleUser>{{"u1", 1}}));
  const std::vector<protocol::GetSingleUser> byName = requests[3].Users.value();
  EXPECT_NE(std::find(byName.begin(), byName.end(), protocol::GetSingleUser{"newcomer", 0}),
            byName.end());
  EXPECT_TRUE(log_.Logged("info", "user 'newcomer' is a new user, sync remotely"));
}

TEST_F(UserSyncTest, LockNotObtainedMakesARunAndAnAnswerNoOps) {
  AddAccount("alice");
  RefusingLock refusing;
  AgentSyncService sync(Env(&refusing));
  EXPECT_TRUE(sync.SyncUser(false).ok());
  User(Env(&refusing)).Handle(Answer(protocol::kIdTypeID, {Info("u1", "alice")}));
  EXPECT_TRUE(conversation_.Sent().empty());
  EXPECT_TRUE(StoredNames().empty());
  EXPECT_TRUE(logins_.answers.empty());
  EXPECT_TRUE(log_.Logged("error", "lock user.SyncCritical, file lock is locked"));
}

TEST_F(UserSyncTest, PushedEventsAskForTheRightUsers) {
  AddAccount("alice");
  AddAccount("bob");
  Apply(Answer(protocol::kIdTypeID, {Info("u1", "alice")}));
  UserChange change(Env());
  change.Handle(R"({"id":"u1","username":"ignored","event":"updated","meta":"","version":2})");
  change.Handle(R"({"id":"u2","username":"bob","event":"created","meta":"","version":1})");
  change.Handle(R"({"id":"u3","username":"nobody","event":"created","meta":"","version":1})");
  change.Handle(R"({"id":"u4","username":"Guest","event":"created","meta":"","version":1})");
  change.Handle("[]");
  const std::vector<protocol::GetUsers> requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].IdType, "ID");
  EXPECT_EQ(requests[0].Users.value(), (std::vector<protocol::GetSingleUser>{{"u1", 1}}));
  EXPECT_EQ(requests[1].IdType, "Username");
  EXPECT_EQ(requests[1].Users.value(), (std::vector<protocol::GetSingleUser>{{"bob", 0}}));

  const auto sync = std::make_shared<CountingSync>();
  GroupChange(sync).Handle(R"({"event":"updated","meta":"","version":1})");
  LicenseChanged licences(sync, random_);
  licences.Handle(R"({"assigned_list":["u7"],"unassigned_list":null})");
  licences.Handle(R"({"assigned_list":[],"unassigned_list":["u1"]})");
  licences.Handle(R"({"assigned_list":["u1"]})");
  licences.Handle("not json");
  EXPECT_EQ(sync->calls, (std::vector<bool>{false, false, false}));
}

}  // namespace
}  // namespace corvqxia::handler
