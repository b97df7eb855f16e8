#include "lib/command/bounded_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvqxia::command {
namespace {

struct Case {
  const char* name;
  std::size_t limit;
  std::vector<std::string> writes;
  std::string kept;
};

class BoundedOutputTest : public ::testing::TestWithParam<Case> {};

TEST_P(BoundedOutputTest, KeepsTheFirstAndLastBytesWithinTheLimit) {
  BoundedOutput output(GetParam().limit);
  for (const std::string& bytes : GetParam().writes) output.Append(bytes);
  EXPECT_EQ(output.Text(), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, BoundedOutputTest,
    ::testing::Values(
        Case{"Nothing", 10, {}, ""}, Case{"WithinTheLimit", 10, {"abc", "defg"}, "abcdefg"},
        Case{"ExactlyTheLimit", 10, {"0123456789"}, "0123456789"},
        Case{"OneWriteOver",
             10,
             {"0123456789AB"},
             "01234\n[output truncated: 2 bytes left out]\n789AB"},
        Case{"SmallWritesWrapTheTail",
             6,
             {"ab", "cd", "ef", "gh", "ij", "k"},
             "abc\n[output truncated: 5 bytes left out]\nijk"},
        Case{"WriteLongerThanTheTail",
             6,
             {"abcd", "0123456789"},
             "abc\n[output truncated: 8 bytes left out]\n789"},
        Case{"OddLimit", 5, {"abcdefgh"}, "ab\n[output truncated: 3 bytes left out]\nfgh"},
        Case{"ByteByByte",
             4,
             {"a", "b", "c", "d", "e", "f", "g"},
             "ab\n[output truncated: 3 bytes left out]\nfg"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(OutputLimitTest, IsTheCommandsLimitWhenPositiveElseTheDefault) {
  EXPECT_EQ(OutputLimit(4096), 4096u);
  EXPECT_EQ(OutputLimit(0), kDefaultOutputLimit);
  EXPECT_EQ(OutputLimit(-1), kDefaultOutputLimit);
  EXPECT_EQ(kDefaultOutputLimit, 1024u * 1024u);
}

}  // namespace
}  // namespace corvqxia::command
