// The parts of the native machine's account calls that need no namespace: reading login.defs and
// passwd, the directory uids, the names Linux takes, the program runner and NetUserEnum's pages.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/platform/account_results.h"
#include "lib/platform/native/account_lookup.h"
#include "lib/platform/native/account_tools.h"
#include "lib/platform/native/accounts.h"
#include "lib/platform/native/login_defs.h"
#include "lib/platform/process.h"
#include "lib/platform/windows_error.h"
#include "tests/support/result_matchers.h"

namespace corvqxia::platform::native {
namespace {

TEST(LoginDefsTest, ReadsTheUidRangeAsShadowUtilsDoes) {
  struct Case {
    std::string text;
    uid_t uid_min, uid_max;
  };
  for (const Case& c : std::vector<Case>{
           {"", 1000, 60000},
           {"UID_MIN 500\nUID_MAX\t\t 30000 \n", 500, 30000},
           {"# UID_MIN 5\n  UID_MIN   2000\nGID_MIN 7\n", 2000, 60000},
           {"UID_MIN 0x400\nUID_MAX 0100\n", 1024, 64},           // hexadecimal and octal
           {"UID_MIN lots\nUID_MAX -1\nUID_MIN\n", 1000, 60000},  // not numbers: defaults
           {"UID_MIN 1000 # people\n", 1000, 60000},
       }) {
    const LoginDefs defs = ParseLoginDefs(c.text);
    EXPECT_EQ(defs.uid_min, c.uid_min) << c.text;
    EXPECT_EQ(defs.uid_max, c.uid_max) << c.text;
  }
  EXPECT_EQ(ReadLoginDefs("/nonexistent/login.defs")->uid_min, 1000u);
}

TEST(PasswdTest, KeepsOnlyWellFormedEntries) {
  const std::vector<UserRecord> records = ParsePasswd(
      "root:x:0:0:root:/root:/bin/bash\n"
      "alice:x:1879048200:1879048200:Alice Example,Room 7:/home/alice:/bin/sh\n"
      "+nisuser::::::\n"
      "-other:x:5:5::/:/bin/sh\n"
      "short:x:5:5\n"
      "baduid:x:12a:5::/:/bin/sh\n"
      "\n"
      "last:x:1001:1001::/home/last:/bin/sh");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].name, "root");
  EXPECT_EQ(records[1].uid, 1879048200u);
  EXPECT_EQ(records[1].gecos, "Alice Example,Room 7");
  EXPECT_EQ(records[1].home, "/home/alice");
  EXPECT_EQ(records[2].name, "last");
}

TEST(DirectoryUidTest, SameNameSameUidInsideTheRange) {
  EXPECT_EQ(DirectoryUid("alice"), DirectoryUid("alice"));
  EXPECT_NE(DirectoryUid("alice"), DirectoryUid("alicf"));
  for (const char* name : {"", "a", "alice", "bob", "abcdefghijklmnopqrst"}) {
    EXPECT_GE(DirectoryUid(name), kDirectoryUidFirst) << name;
    EXPECT_LE(DirectoryUid(name), kDirectoryUidLast) << name;
  }
}

TEST(LinuxAccountNameTest, LowerCaseLettersDigitsAndFewSigns) {
  struct Case {
    std::string name;
    bool valid;
  };
  for (const Case& c : std::vector<Case>{{"alice", true},
                                         {"_svc", true},
                                         {"a_1.b-c", true},
                                         {std::string(20, 'a'), true},
                                         {std::string(21, 'a'), false},
                                         {"", false},
                                         {"Alice", false},
                                         {"123", false},
                                         {"1abc", false},
                                         {"-alice", false},
                                         {".alice", false},
                                         {"a:b", false},
                                         {"a/b", false},
                                         {"a b", false},
                                         {"a\nb", false},
                                         {"ws01$", false},
                                         {"\xC3\xA4lice", false}}) {
    EXPECT_EQ(IsLinuxAccountName(c.name), c.valid) << c.name;
  }
}

TEST(AccountToolTest, RunsWithInputAndReportsTheExit) {
  const Result<ToolRun> echoed = RunAccountTool("/bin/cat", {}, "alice:secret\n");
  ASSERT_THAT(echoed, testing::IsOk());
  EXPECT_EQ(echoed->exit_code, 0);
  EXPECT_EQ(echoed->output, "alice:secret");

  const Result<ToolRun> failed =
      RunAccountTool("/bin/sh", {"-c", "echo 'no such user' >&2; exit 6"});
  ASSERT_THAT(failed, testing::IsOk());
  EXPECT_EQ(failed->exit_code, 6);
  EXPECT_EQ(ToolOutcome("/bin/sh", *failed, {{6, kNerrUserNotFound}}, "user x").SystemCode(),
            kNerrUserNotFound);
  const Error unmapped = ToolOutcome("/bin/sh", *failed, {{9, kNerrUserExists}}, "user x");
  EXPECT_EQ(unmapped.Message(), "user x: /bin/sh exited with 6: no such user");
  EXPECT_FALSE(unmapped.SystemCode().has_value());
  EXPECT_THAT(ToolOutcome("/bin/sh", ToolRun{}, {}, "user x"), testing::IsOk());

  // Long output is cut; a signal, a missing program or too much input is an error without a code.
  const Result<ToolRun> chatty =
      RunAccountTool("/bin/sh", {"-c", "head -c 100000 /dev/zero | tr '\\0' x"});
  ASSERT_THAT(chatty, testing::IsOk());
  EXPECT_EQ(chatty->output.size(), kMaxToolOutput);
  for (const Result<ToolRun>& run :
       {RunAccountTool("/bin/sh", {"-c", "kill -9 $$"}), RunAccountTool("/nonexistent/useradd", {}),
        RunAccountTool("/bin/cat", {}, std::string(kMaxChildInput + 1, 'x'))}) {
    ASSERT_FALSE(run.ok());
    EXPECT_FALSE(run.error().SystemCode().has_value()) << run.error().Message();
  }
}

TEST(UserEnumPageTest, PagesByNumberWithoutSplittingASharedNumber) {
  const std::vector<NumberedAccount> accounts{
      {1000, "a"}, {1001, "b"}, {1001, "c"}, {1002, "d"}, {1005, "e"}};
  std::uint32_t resume = 0;
  UserEnumPage page = TakeUserEnumPage(accounts, 2, &resume);
  // "b" and "c" share 1001, so the page takes both.
  EXPECT_EQ(page.names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(page.status, kErrorMoreData);
  EXPECT_EQ(page.total_entries, 5u);
  EXPECT_EQ(resume, 1002u);
  page = TakeUserEnumPage(accounts, 2, &resume);
  EXPECT_EQ(page.names, (std::vector<std::string>{"d", "e"}));
  EXPECT_EQ(page.status, 0);
  EXPECT_EQ(page.total_entries, 2u);
  EXPECT_EQ(resume, 0u);
  EXPECT_EQ(TakeUserEnumPage(accounts, 0, &resume).names.size(), 5u);
}

}  // namespace
}  // namespace corvqxia::platform::native
