// The administration token: made from the random source into a private file, kept across starts,
// replaced when the file is not private or holds no token, and matched only whole.

#include "tools/cloud/admin_token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/temp_folder.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::tools::cloud {
namespace {

using corvqxia::testing::ReadWholeFile;

class AdminTokenTest : public ::testing::Test {
 protected:
  std::string file() const { return state_.Join(kAdminTokenFile); }
  unsigned mode() const {
    struct stat info {};
    EXPECT_EQ(::stat(file().c_str(), &info), 0);
    return info.st_mode & 0777;
  }
  std::string Made() const {
    Result<AdminToken> token = AdminToken::LoadOrMake(state_.path());
    EXPECT_TRUE(token.ok()) << token.error().Message();
    return token.ok() ? token->value() : "";
  }

  corvqxia::testing::TempFolder state_;
};

TEST_F(AdminTokenTest, IsMadeRandomIntoAFileOnlyItsOwnerReadsAndKept) {
  const std::string first = Made();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_EQ(ReadWholeFile(file()), first);
  EXPECT_EQ(mode(), 0600u);
  EXPECT_EQ(Made(), first);  // a restarted cloud keeps it

  corvqxia::testing::TempFolder elsewhere;
  const Result<AdminToken> other = AdminToken::LoadOrMake(elsewhere.path());
  ASSERT_TRUE(other.ok());
  EXPECT_NE(other->value(), first);
  EXPECT_EQ(other->file(), elsewhere.Join(kAdminTokenFile));
}

TEST_F(AdminTokenTest, AFileOthersMayReadOrThatHoldsNoTokenIsReplaced) {
  const std::string first = Made();
  struct Case {
    const char* name;
    std::string content;
    unsigned mode;
  };
  const Case cases[] = {
      {"readable by the group", first, 0640},
      {"readable by everybody", first, 0644},
      {"writable by everybody", first, 0602},
      {"too short", first.substr(1), 0600},
      {"with a line end", first + "\n", 0600},
      {"in capitals", std::string(64, 'A'), 0600},
      {"empty", "", 0600},
  };
  std::string previous = first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state_.WriteFile(kAdminTokenFile, c.content);
    ASSERT_EQ(::chmod(file().c_str(), c.mode), 0);
    const std::string made = Made();
    EXPECT_EQ(made.size(), 64u);
    EXPECT_NE(made, previous);
    EXPECT_EQ(ReadWholeFile(file()), made);
    EXPECT_EQ(mode(), 0600u);
    previous = made;
  }
}

TEST_F(AdminTokenTest, MatchesOnlyTheWholeToken) {
  const Result<AdminToken> token = AdminToken::LoadOrMake(state_.path());
  ASSERT_TRUE(token.ok());
  const std::string value = token->value();
  std::string last_digit_off = value;
  last_digit_off.back() = last_digit_off.back() == '0' ? '1' : '0';
  EXPECT_TRUE(token->Matches(value));
  for (const std::string& offered :
       {std::string(), value.substr(0, 63), value + "0", last_digit_off, std::string(64, '0')}) {
    EXPECT_FALSE(token->Matches(offered)) << offered;
  }
}

}  // namespace
}  // namespace corvqxia::tools::cloud
