#include "lib/utils/error.h"

#include <gtest/gtest.h>

#include <memory>

namespace corvqxia {
namespace {

const Error& Sentinel() {
  static const Error error = Error::New("not found");
  return error;
}

TEST(ErrorTest, SuccessIsEmpty) {
  Error ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_FALSE(ok);
  EXPECT_EQ(ok.Message(), "");
  EXPECT_EQ(fmt::format("{}", ok), "<nil>");
}

TEST(ErrorTest, WrappingFormsRenderTheCause) {
  const Error cause = Error::System(2, "open x: No such file or directory");
  EXPECT_EQ(Error::Wrap("Failed to open file 'x'", cause).Message(),
            "Failed to open file 'x' (open x: No such file or directory)");
  EXPECT_EQ(Error::Prefix("getLockPath", cause).Message(),
            "getLockPath: open x: No such file or directory");
  EXPECT_EQ(fmt::format("{}", Error::Prefix("a", Error::Wrap("b", cause))),
            "a: b (open x: No such file or directory)");
}

TEST(ErrorTest, SentinelIsRecognisedThroughTheWholeChain) {
  const Error wrapped = Error::Prefix("lock", Error::Wrap("outer", Sentinel()));
  EXPECT_TRUE(wrapped.Is(Sentinel()));
  EXPECT_TRUE(Sentinel().Is(Sentinel()));
  // Same text, different instance: not the sentinel.
  EXPECT_FALSE(Error::New("not found").Is(Sentinel()));
  EXPECT_FALSE(Error().Is(Sentinel()));
}

TEST(ErrorTest, SystemCodeIsFoundInTheChain) {
  EXPECT_EQ(Error::Wrap("ctx", Error::System(13, "denied")).SystemCode(), 13);
  EXPECT_EQ(Error::New("plain").SystemCode(), std::nullopt);
}

TEST(ErrorTest, WrappingSuccessKeepsOnlyTheContext) {
  EXPECT_EQ(Error::Wrap("unable to find program data path", Error()).Message(),
            "unable to find program data path");
}

Result<int> Half(int value) {
  if (value % 2 != 0) return Error::New("odd");
  return value / 2;
}

Error HalveTwice(int value, int& out) {
  Result<int> once = Half(value);
  if (!once.ok()) return once.error();
  Result<int> twice = Half(*once);
  RETURN_IF_ERROR(twice.error());
  out = *twice;
  return {};
}

// Halves `value` three times through ASSIGN_OR_RETURN, counting the calls of Half in `calls`.
Result<std::unique_ptr<int>> HalveThrice(int value, int& calls) {
  const auto counted = [&calls](int v) {
    ++calls;
    return Half(v);
  };
  ASSIGN_OR_RETURN(int once, counted(value));
  int twice = 0;
  ASSIGN_OR_RETURN(twice, counted(once));  // into an existing variable
  ASSIGN_OR_RETURN(std::unique_ptr<int> thrice,
                   counted(twice).ok()
                       ? Result<std::unique_ptr<int>>(std::make_unique<int>(twice / 2))
                       : Result<std::unique_ptr<int>>(Error::New("odd")));
  return thrice;  // a move-only value came through
}

Error HalveInto(int value, int& out) {
  ASSIGN_OR_RETURN(out, Half(value));
  return {};
}

TEST(ResultTest, AssignOrReturnEvaluatesOnceAndReturnsTheFirstError) {
  const struct {
    int value;
    int want_calls;
    const char* want_error;  // empty: success
    int want_value;
  } cases[] = {
      {24, 3, "", 3},
      {7, 1, "odd", 0},
      {6, 2, "odd", 0},
      {12, 3, "odd", 0},
  };
  for (const auto& c : cases) {
    int calls = 0;
    Result<std::unique_ptr<int>> result = HalveThrice(c.value, calls);
    EXPECT_EQ(calls, c.want_calls) << c.value;
    EXPECT_EQ(result.error().Message(), c.want_error) << c.value;
    if (result.ok()) {
      EXPECT_EQ(**result, c.want_value) << c.value;
    }
  }
  int out = -1;
  EXPECT_EQ(HalveInto(5, out).Message(), "odd");
  EXPECT_EQ(out, -1);  // left alone on failure
  EXPECT_TRUE(HalveInto(10, out).ok());
  EXPECT_EQ(out, 5);
}

TEST(ResultTest, CarriesValueOrError) {
  int out = 0;
  EXPECT_TRUE(HalveTwice(12, out).ok());
  EXPECT_EQ(out, 3);
  EXPECT_EQ(HalveTwice(6, out).Message(), "odd");
  EXPECT_TRUE(Half(4).error().ok());
}

}  // namespace
}  // namespace corvqxia
