// The test matchers for Error and Result: what they accept, and that a failure names the error.

#include "tests/support/result_matchers.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace corvqxia::testing {
namespace {

using ::testing::StringMatchResultListener;

const Error& NotFound() {
  static const Error error = Error::New("not found");
  return error;
}

using Outcome = std::pair<bool, std::string>;

// Whether `matcher` accepts `value`, and what it says about it.
template <typename T, typename M>
Outcome Match(const M& matcher, const T& value) {
  StringMatchResultListener listener;
  const bool matched = ::testing::ExplainMatchResult(matcher, value, &listener);
  return {matched, listener.str()};
}

TEST(ResultMatchersTest, AcceptWhatTheySayAndNameTheErrorOtherwise) {
  const Error failed = Error::Wrap("opening the store", NotFound());
  const Result<int> seven = 7;
  const Result<int> missing = failed;

  EXPECT_EQ(Match(IsOk(), Error()), Outcome(true, ""));
  EXPECT_EQ(Match(IsOk(), seven).first, true);
  EXPECT_EQ(Match(IsOk(), failed), Outcome(false, "which fails: opening the store (not found)"));
  EXPECT_EQ(Match(IsOk(), missing).second, "which fails: opening the store (not found)");

  EXPECT_TRUE(Match(IsOkAndHolds(7), seven).first);
  EXPECT_FALSE(Match(IsOkAndHolds(8), seven).first);
  EXPECT_EQ(Match(IsOkAndHolds(7), missing),
            Outcome(false, "which fails: opening the store (not found)"));

  EXPECT_TRUE(Match(ErrorIs(NotFound()), failed).first);
  EXPECT_TRUE(Match(ErrorIs(NotFound()), missing).first);
  EXPECT_EQ(Match(ErrorIs(NotFound()), Error::New("not found")),
            Outcome(false, "whose error is: not found"));
  EXPECT_EQ(Match(ErrorIs(NotFound()), seven), Outcome(false, "which succeeds"));

  const Error denied = Error::System(5, "open /x: denied");
  EXPECT_TRUE(Match(HasSystemCode(5), denied).first);
  EXPECT_EQ(Match(HasSystemCode(2), denied), Outcome(false, "whose error is: open /x: denied"));
  EXPECT_FALSE(Match(HasSystemCode(5), Error()).first);
}

TEST(ResultMatchersTest, DescribeThemselves) {
  EXPECT_EQ(::testing::DescribeMatcher<Error>(IsOk()), "succeeds");
  EXPECT_EQ(::testing::DescribeMatcher<Error>(IsOk(), /*negation=*/true), "fails");
  EXPECT_EQ(::testing::DescribeMatcher<Error>(ErrorIs(NotFound())), "fails with \"not found\"");
  EXPECT_EQ(::testing::DescribeMatcher<Error>(HasSystemCode(5)), "fails with system code 5");
  EXPECT_EQ(::testing::PrintToString(Error::New("boom")), "error \"boom\"");
  EXPECT_EQ(::testing::PrintToString(Result<int>(3)), "a value: 3");
}

}  // namespace
}  // namespace corvqxia::testing
