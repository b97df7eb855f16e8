// The account calls on the native machine, against the real shadow-utils over the namespace's
// copies of /etc and /home.

#include "lib/platform/accounts.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "lib/platform/machine.h"
#include "lib/platform/machine_kind.h"
#include "lib/platform/native/account_tools.h"
#include "lib/platform/native/accounts.h"
#include "lib/utils/utf16.h"
#include "tests/support/isolation.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::platform {
namespace {

constexpr char kAdminGroup[] = "sudo";

std::optional<int> Code(const Error& error) { return error.SystemCode(); }

// The computer's account files, to tell that a refused call wrote nothing.
std::string AccountFiles() {
  std::string text;
  for (const char* path : {"/etc/passwd", "/etc/shadow", "/etc/group", "/etc/gshadow"}) {
    text += testing::ReadWholeFile(path);
  }
  return text;
}

// A child process that holds `uid` until killed: as its real, effective and saved uid, or (root's
// helper) as its saved uid only. Returns once the child holds it.
pid_t StartProcessOf(uid_t uid, bool saved_only = false) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    if ((saved_only ? ::setresuid(0, 0, uid) : ::setresuid(uid, uid, uid)) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte;
  EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the child could not take uid " << uid;
  ::close(ready[0]);
  return pid;
}

// The signal that ended the child; 0 when it ended otherwise.
int EndingSignal(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

void Stop(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

class NativeAccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::UnderIsolation()) << "run under tests/native/isolated";
    SelectMachine({MachineKind::kNative, kAdminGroup});
  }
  void TearDown() override { SelectMachine({}); }

  static void Add(const std::string& name, const std::string& password = "") {
    UserInfo1 info;
    info.name = name;
    info.password = password;
    std::uint32_t parm_err = 0;
    ASSERT_TRUE(NetUserAdd(info, &parm_err).ok()) << name;
  }

  static passwd Passwd(const std::string& name) {
    const passwd* entry = ::getpwnam(name.c_str());
    EXPECT_NE(entry, nullptr) << name;
    return entry != nullptr ? *entry : passwd{};
  }

  static std::string Gecos(const std::string& name) { return Passwd(name).pw_gecos; }

  static long Expiry(const std::string& name) {
    const spwd* entry = ::getspnam(name.c_str());
    EXPECT_NE(entry, nullptr) << name;
    return entry != nullptr ? entry->sp_expire : -2;
  }

  static std::vector<std::string> Members(const std::string& group) {
    std::vector<std::string> members;
    const struct group* entry = ::getgrnam(group.c_str());
    for (char** member = entry != nullptr ? entry->gr_mem : nullptr; member && *member; ++member) {
      members.emplace_back(*member);
    }
    return members;
  }

  static std::string Computer() {
    return *Utf16ToUtf8(*GetComputerNameEx(ComputerNameFormat::kNetBios));
  }

  static UserInfo1 Named(const std::string& name) {
    UserInfo1 info;
    info.name = name;
    return info;
  }

  // Runs a shadow-utils program to set the scene.
  static void Run(const std::string& program, const std::vector<std::string>& arguments) {
    const Result<native::ToolRun> run = native::RunAccountTool(program, arguments);
    ASSERT_TRUE(run.ok()) << run.error().Message();
    ASSERT_EQ(run->exit_code, 0) << program << ": " << run->output;
  }

  testing::TempMachineRoot root_;
};

TEST_F(NativeAccountsTest, NewAccountsGetTheirUidTheirGroupUsersAndNoPassword) {
  Add("alice");
  const passwd alice = Passwd("alice");
  EXPECT_EQ(alice.pw_uid, native::DirectoryUid("alice"));
  EXPECT_GE(alice.pw_uid, native::kDirectoryUidFirst);
  EXPECT_LE(alice.pw_uid, native::kDirectoryUidLast);
  EXPECT_EQ(alice.pw_gid, alice.pw_uid);
  EXPECT_STREQ(::getgrgid(alice.pw_gid)->gr_name, "alice");
  EXPECT_EQ(Members("users"), std::vector<std::string>{"alice"});
  EXPECT_STREQ(::getspnam("alice")->sp_pwdp, "*");
  EXPECT_EQ(::access("/home/alice", F_OK), 0);

  UserInfo1 info;
  ASSERT_TRUE(NetUserGetInfo1("alice", &info).ok());
  EXPECT_EQ(info.flags, kUfScript | kUfNormalAccount | kUfDontExpirePasswd);
  EXPECT_EQ(info.priv, kUserPrivUser);
  EXPECT_EQ(info.home_dir, "/home/alice");
  EXPECT_EQ(*LookupAccountSid("alice"), "S-1-22-1-" + std::to_string(alice.pw_uid));
  EXPECT_EQ(Code(CheckAccountPassword("alice", "").error()), kErrorLogonFailure);
  EXPECT_EQ(Code(CheckAccountPassword("alice", "*").error()), kErrorLogonFailure);

  // Created disabled: expired from the start.
  UserInfo1 disabled;
  disabled.name = "bob";
  disabled.flags |= kUfAccountDisable;
  ASSERT_TRUE(NetUserAdd(disabled, nullptr).ok());
  EXPECT_EQ(Expiry("bob"), 1);
}

TEST_F(NativeAccountsTest, ATakenUidOrGroupIdIsPassedOver) {
  const uid_t preferred = native::DirectoryUid("carol");
  const std::string held = std::to_string(preferred);
  const std::string next = std::to_string(preferred + 1);
  Run(native::kUseradd,
      {"-u", held, "-K", "UID_MIN=" + held, "-K", "UID_MAX=" + held, "-N", "-l", "--", "holder"});
  Run("/usr/sbin/groupadd", {"-g", next, "--", "grouper"});
  Add("carol");
  EXPECT_EQ(Passwd("carol").pw_uid, preferred + 2);
  EXPECT_EQ(Passwd("carol").pw_gid, preferred + 2);
}

TEST_F(NativeAccountsTest, PasswordFlagsAndFullName) {
  Add("alice", "first secret");
  const std::string sid = *LookupAccountSid("alice");
  EXPECT_EQ(*CheckAccountPassword("alice", "first secret"), sid);
  EXPECT_EQ(Code(CheckAccountPassword("alice", "wrong").error()), kErrorLogonFailure);
  ASSERT_TRUE(NetUserSetPassword("alice", "second: secret").ok());
  EXPECT_EQ(*CheckAccountPassword("alice", "second: secret"), sid);
  for (const std::string& refused : {std::string(), std::string("two\nlines")}) {
    EXPECT_EQ(Code(NetUserSetPassword("alice", refused)), kErrorInvalidParameter);
  }

  // Disabled is an expiry in the past, and back; never a lock of the password.
  const std::string hash = ::getspnam("alice")->sp_pwdp;
  UserInfo1 info;
  ASSERT_TRUE(NetUserGetInfo1("alice", &info).ok());
  ASSERT_TRUE(NetUserSetFlags("alice", info.flags | kUfAccountDisable).ok());
  EXPECT_EQ(Expiry("alice"), 1);
  EXPECT_EQ(::getspnam("alice")->sp_pwdp, hash);
  UserInfo1 disabled;
  ASSERT_TRUE(NetUserGetInfo1("alice", &disabled).ok());
  EXPECT_EQ(disabled.flags, info.flags | kUfAccountDisable);
  EXPECT_EQ(Code(CheckAccountPassword("alice", "second: secret").error()), kErrorAccountDisabled);
  ASSERT_TRUE(NetUserSetFlags("alice", info.flags).ok());
  EXPECT_EQ(Expiry("alice"), -1);
  EXPECT_EQ(Code(NetUserSetFlags("alice", kUfWorkstationTrustAccount)), kErrorInvalidParameter);

  // The full name is the first GECOS field; the others stay.
  Run(native::kUsermod, {"-c", "Old Name,Room 7,555-1234", "--", "alice"});
  ASSERT_TRUE(NetUserSetFullName("alice", "Alice Example").ok());
  EXPECT_EQ(Gecos("alice"), "Alice Example,Room 7,555-1234");
  UserInfo10 info10;
  ASSERT_TRUE(NetUserGetInfo10("alice", &info10).ok());
  EXPECT_EQ(info10.full_name, "Alice Example");
}

TEST_F(NativeAccountsTest, RenameTakesTheOwnGroupAlongAndLeavesTheHome) {
  Add("alice");
  Add("bob");
  const uid_t uid = Passwd("alice").pw_uid;
  ASSERT_TRUE(NetUserSetName("alice", "alicia").ok());
  EXPECT_EQ(::getpwnam("alice"), nullptr);
  EXPECT_EQ(Passwd("alicia").pw_uid, uid);
  EXPECT_STREQ(Passwd("alicia").pw_dir, "/home/alice");
  EXPECT_EQ(::getgrnam("alice"), nullptr);
  EXPECT_EQ(::getgrnam("alicia")->gr_gid, uid);
  std::vector<std::string> users = Members("users");
  std::sort(users.begin(), users.end());
  EXPECT_EQ(users, (std::vector<std::string>{"alicia", "bob"}));

  struct Case {
    std::string name, new_name;
    int status;
  };
  Run("/usr/sbin/groupadd", {"--", "staff2"});
  for (const Case& c :
       {Case{"alicia", "bob", kNerrUserExists}, Case{"alicia", "staff2", kNerrUserExists},
        Case{"nobody2", "carol", kNerrUserNotFound}}) {
    EXPECT_EQ(Code(NetUserSetName(c.name, c.new_name)), c.status) << c.new_name;
  }
  // The same name in capitals is the same account: nothing to rename.
  EXPECT_TRUE(NetUserSetName("alicia", "Alicia").ok());
  EXPECT_EQ(Passwd("alicia").pw_uid, uid);
}

TEST_F(NativeAccountsTest, RenameAndDeleteEndTheProcessesOfAnAccountInUse) {
  const std::vector<std::pair<std::string, std::function<Error()>>> changes{
      {"rename", [] { return NetUserSetName("alice", "alicia"); }},
      {"delete", [] { return NetUserDel("alice"); }}};
  for (const auto& [what, change] : changes) {
    Add("alice");
    const pid_t at_work = StartProcessOf(Passwd("alice").pw_uid);
    ASSERT_TRUE(change().ok()) << what;
    EXPECT_EQ(EndingSignal(at_work), SIGTERM) << what;
    EXPECT_EQ(::getpwnam("alice"), nullptr) << what;
    if (::getpwnam("alicia") != nullptr) {
      ASSERT_TRUE(NetUserDel("alicia").ok());
    }
  }
  // The home folder stays, as Windows keeps a profile.
  EXPECT_EQ(::access("/home/alice", F_OK), 0);
}

TEST_F(NativeAccountsTest, AnAccountThatStaysInUseIsReportedBusyAfterBoundedTries) {
  Add("alice");
  // A process of root's that holds the uid only as its saved uid: shadow-utils counts it as the
  // account's, but it is not the account's own process to end.
  const pid_t holder = StartProcessOf(Passwd("alice").pw_uid, /*saved_only=*/true);
  const std::string before = AccountFiles();
  EXPECT_EQ(Code(NetUserDel("alice")), kErrorBusy);
  EXPECT_EQ(Code(NetUserSetName("alice", "alicia")), kErrorBusy);
  EXPECT_EQ(AccountFiles(), before);
  EXPECT_EQ(::kill(holder, 0), 0) << "root's process was left alone";
  Stop(holder);
}

TEST_F(NativeAccountsTest, TheSystemsAccountsAreNeverChanged) {
  // One in neither range: above UID_MAX and below the directory range.
  Run(native::kUseradd,
      {"-u", "70000", "-K", "UID_MIN=70000", "-K", "UID_MAX=70000", "-l", "--", "outsider"});
  const std::string before = AccountFiles();
  for (const std::string name : {"root", "daemon", "outsider"}) {
    EXPECT_EQ(Code(NetUserSetFullName(name, "Changed")), kErrorAccessDenied) << name;
    EXPECT_EQ(Code(NetUserSetFlags(name, kUfNormalAccount | kUfAccountDisable)), kErrorAccessDenied)
        << name;
    EXPECT_EQ(Code(NetUserSetPassword(name, "pw")), kErrorAccessDenied) << name;
    EXPECT_EQ(Code(NetUserSetName(name, "renamed")), kErrorAccessDenied) << name;
    EXPECT_EQ(Code(NetUserDel(name)), kErrorAccessDenied) << name;
    EXPECT_EQ(Code(NetLocalGroupAddMembers(kAdminGroup, name)), kErrorAccessDenied) << name;
    EXPECT_EQ(Code(CheckAccountPassword(name, "pw").error()), kErrorLogonFailure) << name;
    UserInfo1 add;
    add.name = name;
    EXPECT_EQ(Code(NetUserAdd(add, nullptr)), kNerrUserExists) << name;
  }
  EXPECT_EQ(AccountFiles(), before);
  // They can be read, but are not listed.
  UserInfo1 root;
  EXPECT_TRUE(NetUserGetInfo1("root", &root).ok());
  std::uint32_t resume = 0;
  const std::vector<std::string> listed = NetUserEnum(0, &resume)->names;
  for (const std::string name : {"root", "daemon", "outsider", "nobody"}) {
    EXPECT_EQ(std::count(listed.begin(), listed.end(), name), 0) << name;
  }
}

TEST_F(NativeAccountsTest, NamesLinuxRefusesWriteNothing) {
  Add("alice");
  const std::string before = AccountFiles();
  for (const std::string& name :
       std::vector<std::string>{"a:b", "a\nb", "a/b", "-alice", "123", "Ålice", "", "alice bob",
                                std::string(21, 'a'), std::string(33, 'a')}) {
    UserInfo1 info;
    info.name = name;
    EXPECT_EQ(Code(NetUserAdd(info, nullptr)), kNerrBadUsername) << name;
    EXPECT_EQ(Code(NetUserSetName("alice", name)), kNerrBadUsername) << name;
  }
  for (const std::string full_name : {"A:B", "Example, Alice", "two\nlines", "tab\there"}) {
    EXPECT_EQ(Code(NetUserSetFullName("alice", full_name)), kErrorInvalidParameter) << full_name;
  }
  EXPECT_EQ(AccountFiles(), before);
  for (const std::string name : {"alice", "Alice", "ALICE"}) {
    EXPECT_EQ(Code(NetUserAdd(Named(name), nullptr)), kNerrUserExists) << name;
  }
  EXPECT_FALSE(IsValidAccountName("Ålice"));
}

// The directory keeps names as people typed them and Windows compares them without case: on Linux
// every form of a name is the account of its lower-case form.
TEST_F(NativeAccountsTest, ANameInCapitalsNamesTheLowerCaseAccount) {
  ASSERT_TRUE(IsValidAccountName("Bob.Smith"));
  ASSERT_TRUE(NetUserAdd(Named("Bob.Smith"), nullptr).ok());
  EXPECT_EQ(Passwd("bob.smith").pw_name, std::string("bob.smith"));
  EXPECT_EQ(::getpwnam("Bob.Smith"), nullptr);
  UserInfo1 info;
  ASSERT_TRUE(NetUserGetInfo1("BOB.SMITH", &info).ok());
  EXPECT_EQ(info.name, "bob.smith");
  ASSERT_TRUE(NetUserSetFullName("Bob.smith", "Bob Smith").ok());
  ASSERT_TRUE(NetLocalGroupAddMembers("administrators", ".\\BOB.Smith").ok());
  std::vector<std::string> groups;
  ASSERT_TRUE(NetUserGetLocalGroups("bob.SMITH", false, &groups).ok());
  EXPECT_EQ(groups, (std::vector<std::string>{kAdminGroup, "users"}));
  ASSERT_TRUE(NetUserSetName("BOB.SMITH", "Robert").ok());
  EXPECT_EQ(Passwd("robert").pw_gecos, std::string("Bob Smith"));
  EXPECT_TRUE(NetUserDel("ROBERT").ok());
  EXPECT_EQ(::getpwnam("robert"), nullptr);
}

TEST_F(NativeAccountsTest, FailuresOfShadowUtilsReachTheCaller) {
  // useradd refuses: the group every new account joins is gone.
  Run("/usr/sbin/groupdel", {"--", "users"});
  UserInfo1 info;
  info.name = "alice";
  EXPECT_EQ(Code(NetUserAdd(info, nullptr)), kNerrGroupNotFound);
  EXPECT_EQ(::getpwnam("alice"), nullptr);
}

TEST_F(NativeAccountsTest, AnotherProcessHoldingTheAccountLockFailsTheChange) {
  // Like shadow-utils, another program holds /etc/.pwd.lock; useradd gives up after the C
  // library's 15 seconds.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::open("/etc/.pwd.lock", O_WRONLY | O_CREAT, 0600);
    if (fd < 0 || ::lockf(fd, F_LOCK, 0) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  UserInfo1 info;
  info.name = "alice";
  const Error error = NetUserAdd(info, nullptr);
  Stop(holder);
  EXPECT_FALSE(error.SystemCode().has_value()) << error.Message();
  // useradd locks the group file first: "exited with 10: useradd: cannot lock /etc/group".
  EXPECT_TRUE(error.Message().starts_with("user alice: /usr/sbin/useradd exited with "))
      << error.Message();
  EXPECT_NE(error.Message().find("cannot lock /etc/"), std::string::npos) << error.Message();
  EXPECT_EQ(::getpwnam("alice"), nullptr);
}

TEST_F(NativeAccountsTest, TheTwoBuiltInGroupsAreTheAdminGroupAndUsers) {
  Add("alice");
  const std::string member = Computer() + "\\alice";
  ASSERT_TRUE(NetLocalGroupAddMembers(kAdminGroup, member).ok());
  EXPECT_EQ(Code(NetLocalGroupAddMembers(kAdminGroup, "alice")), kErrorMemberInAlias);
  EXPECT_EQ(Members(kAdminGroup), std::vector<std::string>{"alice"});
  std::vector<std::string> members;
  ASSERT_TRUE(NetLocalGroupGetMembers("Administrators", &members).ok());
  EXPECT_EQ(members, std::vector<std::string>{member});
  std::vector<std::string> groups;
  ASSERT_TRUE(NetUserGetLocalGroups("alice", true, &groups).ok());
  EXPECT_EQ(groups, (std::vector<std::string>{kAdminGroup, "users"}));
  UserInfo1 info;
  ASSERT_TRUE(NetUserGetInfo1("alice", &info).ok());
  EXPECT_EQ(info.priv, kUserPrivAdmin);

  ASSERT_TRUE(NetLocalGroupDelMembers("Users", ".\\alice").ok());
  EXPECT_EQ(Code(NetLocalGroupDelMembers("users", "alice")), kErrorMemberNotInAlias);
  ASSERT_TRUE(NetUserGetLocalGroups("alice", false, &groups).ok());
  EXPECT_EQ(groups, std::vector<std::string>{kAdminGroup});

  struct Case {
    std::string group, member;
    int status;
  };
  for (const Case& c :
       {Case{"root", "alice", kNerrGroupNotFound}, Case{"alice", "alice", kNerrGroupNotFound},
        Case{kAdminGroup, "nobody2", kErrorNoSuchMember},
        Case{kAdminGroup, "NT SERVICE\\QXIdentityAgent", kErrorNoSuchMember},
        Case{kAdminGroup, "OTHERHOST\\alice", kErrorNoSuchMember}}) {
    EXPECT_EQ(Code(NetLocalGroupAddMembers(c.group, c.member)), c.status) << c.group << c.member;
  }
}

TEST_F(NativeAccountsTest, WellKnownSidsNameTheLinuxGroups) {
  Add("alice");
  struct Case {
    std::string sid, name, domain;
  };
  for (const Case& c : {Case{WellKnownSid(kWinBuiltinAdministratorsSid), kAdminGroup, "BUILTIN"},
                        Case{WellKnownSid(kWinBuiltinUsersSid), "users", "BUILTIN"},
                        Case{*LookupAccountSid("alice"), "alice", Computer()}}) {
    std::uint32_t name_size = 0;
    std::uint32_t domain_size = 0;
    ASSERT_EQ(Code(LookupAccountSidW(c.sid, nullptr, &name_size, nullptr, &domain_size)),
              kErrorInsufficientBuffer)
        << c.sid;
    std::u16string name(name_size, u'\0');
    std::u16string domain(domain_size, u'\0');
    ASSERT_TRUE(
        LookupAccountSidW(c.sid, name.data(), &name_size, domain.data(), &domain_size).ok());
    EXPECT_EQ(*Utf16ToUtf8(name.substr(0, name_size)), c.name);
    EXPECT_EQ(*Utf16ToUtf8(domain.substr(0, domain_size)), c.domain);
  }
  EXPECT_EQ(WellKnownSid(kWinBuiltinGuestsSid), "");
  std::uint32_t size = 0;
  for (const std::string sid : {"S-1-22-1-4000000000", "S-1-22-1-", "S-1-5-32-546", "S-1-5-18x"}) {
    EXPECT_EQ(Code(LookupAccountSidW(sid, nullptr, &size, nullptr, &size)), kErrorNoneMapped)
        << sid;
  }
  EXPECT_EQ(*LookupAccountSid("Administrators"), "S-1-5-32-544");
  EXPECT_EQ(*LookupAccountSid("BUILTIN\\users"), "S-1-5-32-545");
  EXPECT_EQ(*LookupAccountSid("NT AUTHORITY\\SYSTEM"), kSystemSid);
  EXPECT_EQ(Code(LookupAccountSid("nobody2").error()), kErrorNoneMapped);
  EXPECT_EQ(Code(SetLocalGroupName(kWinBuiltinUsersSid, "Benutzer")), kErrorNotSupported);
}

TEST_F(NativeAccountsTest, EnumerationListsTheAgentsAccountsInUidOrder) {
  std::uint32_t resume = 0;
  const std::vector<std::string> before = NetUserEnum(kFilterNormalAccount, &resume)->names;
  for (const std::string name : {"carol", "alice", "bob", "dave", "erin"}) Add(name);
  std::vector<std::pair<uid_t, std::string>> by_uid;
  for (const std::string name : {"carol", "alice", "bob", "dave", "erin"}) {
    by_uid.emplace_back(Passwd(name).pw_uid, name);
  }
  std::sort(by_uid.begin(), by_uid.end());
  std::vector<std::string> want = before;  // the people's accounts come below the range
  for (const auto& [uid, name] : by_uid) want.push_back(name);

  ASSERT_TRUE(SetUserEnumPageSize(2).ok());
  std::vector<std::string> listed;
  do {
    const Result<UserEnumPage> page = NetUserEnum(kFilterNormalAccount, &resume);
    ASSERT_TRUE(page.ok()) << page.error().Message();
    EXPECT_LE(page->names.size(), 2u);
    listed.insert(listed.end(), page->names.begin(), page->names.end());
  } while (resume != 0);
  EXPECT_EQ(listed, want);
  EXPECT_TRUE(NetUserEnum(kFilterWorkstationTrustAccount, &resume)->names.empty());
}

}  // namespace
}  // namespace corvqxia::platform
