#include "lib/utils/error.h"

#include <gtest/gtest.h>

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

TEST(ResultTest, CarriesValueOrError) {
  int out = 0;
  EXPECT_TRUE(HalveTwice(12, out).ok());
  EXPECT_EQ(out, 3);
  EXPECT_EQ(HalveTwice(6, out).Message(), "odd");
  EXPECT_TRUE(Half(4).error().ok());
}

}  // namespace
}  // namespace corvqxia
