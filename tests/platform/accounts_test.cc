// The emulated local account database and session list.

#include "lib/platform/accounts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/platform/emulated/accounts_state.h"
#include "lib/platform/emulated/state_store.h"
#include "lib/platform/file.h"
#include "lib/platform/sessions.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/result_matchers.h"

namespace corvqxia::platform {
namespace {

class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(emulated::InitAccounts().ok()); }

  static void Add(const std::string& name, const std::string& password = "pw",
                  std::uint32_t flags = kUfScript | kUfNormalAccount) {
    UserInfo1 info;
    info.name = name;
    info.password = password;
    info.flags = flags;
    std::uint32_t parm_err = 0;
    ASSERT_TRUE(NetUserAdd(info, &parm_err).ok()) << name;
  }

  static std::string StatePath() { return JoinPath(emulated::StateFolder(), "accounts.json"); }

  TempMachineRoot root_;
};

std::optional<int> Code(const Error& error) { return error.SystemCode(); }

TEST_F(AccountsTest, FreshMachineHasTheBuiltInAccountsAndGroups) {
  UserInfo1 admin;
  ASSERT_THAT(NetUserGetInfo1("administrator", &admin), testing::IsOk());
  EXPECT_EQ(admin.name, "Administrator");
  EXPECT_EQ(admin.priv, kUserPrivAdmin);
  EXPECT_NE(admin.flags & kUfAccountDisable, 0u);
  UserInfo1 guest;
  ASSERT_THAT(NetUserGetInfo1("Guest", &guest), testing::IsOk());
  EXPECT_EQ(guest.priv, kUserPrivGuest);

  Result<std::string> sid = LookupAccountSid("Administrator");
  ASSERT_THAT(sid, testing::IsOk());
  EXPECT_TRUE(sid->starts_with("S-1-5-21-"));
  EXPECT_TRUE(sid->ends_with("-500"));
  EXPECT_EQ(*LookupAccountSid("Users"), "S-1-5-32-545");
  EXPECT_EQ(WellKnownSid(kWinBuiltinAdministratorsSid), "S-1-5-32-544");

  // A second initialisation keeps the machine's identity.
  ASSERT_THAT(emulated::InitAccounts(), testing::IsOk());
  EXPECT_EQ(*LookupAccountSid("Administrator"), *sid);
}

TEST_F(AccountsTest, CheckAccountPassword) {
  Add("alice", "correct horse");
  Add("carol", "secret");
  ASSERT_THAT(NetUserSetFlags("carol", kUfScript | kUfAccountDisable), testing::IsOk());
  const Result<std::string> alice = CheckAccountPassword("ALICE", "correct horse");
  ASSERT_THAT(alice, testing::IsOk());
  EXPECT_EQ(*alice, *LookupAccountSid("alice"));

  struct Case {
    std::string name, password;
    int code;
  };
  for (const Case& c : std::vector<Case>{{"alice", "wrong", kErrorLogonFailure},
                                         {"alice", "", kErrorLogonFailure},
                                         {"nobody", "correct horse", kErrorLogonFailure},
                                         {"carol", "secret", kErrorAccountDisabled}}) {
    EXPECT_EQ(Code(CheckAccountPassword(c.name, c.password).error()), c.code) << c.name;
  }
  // The state holds a salted hash, never the password.
  EXPECT_EQ(ReadFile(StatePath())->find("correct horse"), std::string::npos);
  EXPECT_EQ(Code(LookupAccountSid("nobody").error()), kErrorNoneMapped);
}

TEST_F(AccountsTest, NetUserAddRefusesBadInput) {
  Add("alice");
  struct Case {
    std::string name;
    std::uint32_t priv, flags;
    int code;
    std::uint32_t parm_err;
  };
  const std::uint32_t normal = kUfScript | kUfNormalAccount;
  for (const Case& c :
       std::vector<Case>{{"", kUserPrivUser, normal, kNerrBadUsername, 0},
                         {std::string("a\0b", 3), kUserPrivUser, normal, kNerrBadUsername, 0},
                         {"abcdefghijklmnopqrstu", kUserPrivUser, normal, kNerrBadUsername, 0},
                         {"a/b", kUserPrivUser, normal, kNerrBadUsername, 0},
                         {"..", kUserPrivUser, normal, kNerrBadUsername, 0},
                         {"ALICE", kUserPrivUser, normal, kNerrUserExists, 0},
                         {"users", kUserPrivUser, normal, kNerrUserExists, 0},
                         {"bob", kUserPrivAdmin, normal, kErrorInvalidParameter, 5},
                         {"bob", kUserPrivUser, kUfNormalAccount | kUfWorkstationTrustAccount,
                          kErrorInvalidParameter, 8}}) {
    UserInfo1 info;
    info.name = c.name;
    info.priv = c.priv;
    info.flags = c.flags;
    std::uint32_t parm_err = 99;
    EXPECT_EQ(Code(NetUserAdd(info, &parm_err)), c.code) << c.name;
    EXPECT_EQ(parm_err, c.parm_err) << c.name;
  }
  // Twenty characters is the limit, counted in characters, not bytes.
  Add("abcdefghijklmnopqrs\xC3\xA9");
}

TEST_F(AccountsTest, EnumerationPagesThroughNormalAccountsOnly) {
  for (const char* name : {"u1", "u2", "u3", "u4"}) Add(name);
  Add("WS01$", "", kUfScript | kUfWorkstationTrustAccount);
  ASSERT_THAT(NetUserSetFlags("u2", kUfScript | kUfAccountDisable), testing::IsOk());
  ASSERT_THAT(SetUserEnumPageSize(2), testing::IsOk());

  std::vector<std::string> names;
  std::uint32_t resume = 0;
  int calls = 0;
  for (;;) {
    Result<UserEnumPage> page = NetUserEnum(kFilterNormalAccount, &resume);
    ASSERT_THAT(page, testing::IsOk());
    ASSERT_LE(page->names.size(), 2u);
    ++calls;
    names.insert(names.end(), page->names.begin(), page->names.end());
    if (page->status == 0) {
      EXPECT_EQ(resume, 0u);
      EXPECT_EQ(page->names.size(), page->total_entries);
      break;
    }
    EXPECT_EQ(page->status, kErrorMoreData);
    EXPECT_NE(resume, 0u);
  }
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(names, (std::vector<std::string>{"Administrator", "Guest", "DefaultAccount", "u1", "u2",
                                             "u3", "u4"}));

  Result<UserEnumPage> trusts = NetUserEnum(kFilterWorkstationTrustAccount, &resume);
  ASSERT_THAT(trusts, testing::IsOk());
  EXPECT_EQ(trusts->names, std::vector<std::string>{"WS01$"});
}

TEST_F(AccountsTest, GroupMembershipStatusCodes) {
  Add("alice");
  const std::string member = "anyhost\\alice";
  std::vector<std::string> groups;
  ASSERT_THAT(NetUserGetLocalGroups("alice", true, &groups), testing::IsOk());
  EXPECT_EQ(groups, std::vector<std::string>{"Users"});

  EXPECT_EQ(Code(NetLocalGroupAddMembers("Administrators", member)), kErrorNoSuchMember)
      << "a domain that is not this computer";
  EXPECT_THAT(NetLocalGroupAddMembers("administrators", ".\\alice"), testing::IsOk());
  EXPECT_EQ(Code(NetLocalGroupAddMembers("Administrators", "alice")), kErrorMemberInAlias);
  EXPECT_THAT(NetLocalGroupDelMembers("Users", "alice"), testing::IsOk());
  EXPECT_EQ(Code(NetLocalGroupDelMembers("Users", "alice")), kErrorMemberNotInAlias);
  EXPECT_EQ(Code(NetLocalGroupAddMembers("Nope", "alice")), kNerrGroupNotFound);
  EXPECT_EQ(Code(NetLocalGroupAddMembers("Users", "nobody")), kErrorNoSuchMember);
  EXPECT_THAT(NetLocalGroupAddMembers("Administrators", "NT Service\\Agent"), testing::IsOk());

  std::vector<std::string> members;
  ASSERT_THAT(NetLocalGroupGetMembers("Administrators", &members), testing::IsOk());
  ASSERT_EQ(members.size(), 3u);
  EXPECT_TRUE(members[1].ends_with("\\alice"));
  EXPECT_EQ(members[2], "NT SERVICE\\Agent");

  // Membership through a group that is a member of another group is indirect.
  ASSERT_THAT(NetLocalGroupAddMembers("Guests", "BUILTIN\\Administrators"), testing::IsOk());
  ASSERT_THAT(NetUserGetLocalGroups("alice", false, &groups), testing::IsOk());
  EXPECT_EQ(groups, std::vector<std::string>{"Administrators"});
  ASSERT_THAT(NetUserGetLocalGroups("alice", true, &groups), testing::IsOk());
  EXPECT_EQ(groups, (std::vector<std::string>{"Administrators", "Guests"}));

  // Deleting the account deletes its memberships.
  ASSERT_THAT(NetUserDel("alice"), testing::IsOk());
  ASSERT_THAT(NetLocalGroupGetMembers("Administrators", &members), testing::IsOk());
  EXPECT_EQ(members.size(), 2u);
  EXPECT_EQ(Code(NetUserDel("alice")), kNerrUserNotFound);
}

TEST_F(AccountsTest, RenameAndGroupNames) {
  Add("alice");
  Add("bob");
  EXPECT_EQ(Code(NetUserSetName("bob", "ALICE")), kNerrUserExists);
  EXPECT_TRUE(NetUserSetName("bob", "Bob").ok()) << "a change of case only";
  EXPECT_EQ(Code(NetUserSetName("bob", std::string("x\0y", 3))), kNerrBadUsername);
  EXPECT_EQ(Code(NetUserSetName("nobody", "x")), kNerrUserNotFound);

  ASSERT_THAT(SetLocalGroupName(kWinBuiltinAdministratorsSid, "Administratoren"), testing::IsOk());
  std::uint32_t name_size = 0;
  std::uint32_t domain_size = 0;
  const std::string sid = WellKnownSid(kWinBuiltinAdministratorsSid);
  EXPECT_EQ(Code(LookupAccountSidW(sid, nullptr, &name_size, nullptr, &domain_size)),
            kErrorInsufficientBuffer);
  EXPECT_EQ(name_size, 16u);
  EXPECT_EQ(domain_size, 8u);
  std::u16string name(name_size, u'\0');
  std::u16string domain(domain_size, u'\0');
  ASSERT_THAT(LookupAccountSidW(sid, name.data(), &name_size, domain.data(), &domain_size),
              testing::IsOk());
  EXPECT_EQ(name.substr(0, name_size), u"Administratoren");
  EXPECT_EQ(domain.substr(0, domain_size), u"BUILTIN");
  EXPECT_EQ(Code(LookupAccountSidW("S-1-5-32-999", nullptr, &name_size, nullptr, &domain_size)),
            kErrorNoneMapped);
}

TEST_F(AccountsTest, NonsenseStateIsAClearErrorAndNeverRewritten) {
  for (const std::string& nonsense :
       {std::string("not json"), std::string("[1, 2]"), std::string(R"({"accounts": 5})"),
        std::string(R"({"machine_sid": "S-1-5-21-1-2-3", "accounts": [{"name": 7, "rid": 1}]})"),
        std::string(R"({"groups": [{"rid": 544, "name": "A", "members": [1]}]})")}) {
    ASSERT_THAT(WriteFileAtomically(StatePath(), nonsense, 0644), testing::IsOk());
    UserInfo1 info;
    const Error read = NetUserGetInfo1("alice", &info);
    EXPECT_NE(read.Message().find("accounts.json"), std::string::npos) << read.Message();
    info.name = "bob";
    std::uint32_t parm_err = 0;
    EXPECT_FALSE(NetUserAdd(info, &parm_err).ok());
    EXPECT_FALSE(CheckAccountPassword("alice", "pw").ok());
    EXPECT_EQ(*ReadFile(StatePath()), nonsense);
  }
}

TEST_F(AccountsTest, Sessions) {
  Add("alice");
  Add("carol");
  ASSERT_THAT(NetUserSetFlags("carol", kUfScript | kUfAccountDisable), testing::IsOk());
  Result<std::uint32_t> id = StartSession("ALICE", "Console");
  ASSERT_THAT(id, testing::IsOk());
  EXPECT_EQ(Code(StartSession("carol", "RDP-Tcp#0").error()), kErrorAccountDisabled);
  EXPECT_EQ(Code(StartSession("nobody", "Console").error()), kNerrUserNotFound);

  Result<std::vector<SessionInfo>> sessions = WTSEnumerateSessions();
  ASSERT_THAT(sessions, testing::IsOk());
  ASSERT_EQ(sessions->size(), 2u);
  EXPECT_EQ((*sessions)[0].session_id, 0u);
  EXPECT_EQ(*WTSQuerySessionUserName(0), "");
  EXPECT_EQ(*WTSQuerySessionUserName(*id), "alice");
  ASSERT_THAT(SetSessionState(*id, SessionState::kDisconnected), testing::IsOk());
  EXPECT_EQ((*WTSEnumerateSessions())[1].state, SessionState::kDisconnected);

  EXPECT_EQ(Code(WTSLogoffSession(0)), kErrorAccessDenied);
  ASSERT_THAT(WTSLogoffSession(*id), testing::IsOk());
  EXPECT_EQ(Code(WTSLogoffSession(*id)), kErrorFileNotFound);
  EXPECT_EQ(Code(WTSQuerySessionUserName(*id).error()), kErrorFileNotFound);
  EXPECT_EQ(WTSEnumerateSessions()->size(), 1u);
}

}  // namespace
}  // namespace corvqxia::platform
