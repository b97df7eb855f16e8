#pragma once

// gMock matchers for Error and Result<T> that say why a check failed: the error's message, which a
// bare EXPECT_TRUE(x.ok()) hides.
//
//   EXPECT_THAT(WriteFile(path, "x"), testing::IsOk());
//   EXPECT_THAT(ReadFile(path), testing::IsOkAndHolds("x"));
//   EXPECT_THAT(Lookup(name), testing::ErrorIs(ErrNotFound()));
//   EXPECT_THAT(NetUserDel(name), testing::HasSystemCode(platform::kNerrUserNotFound));

#include <gmock/gmock.h>

#include <ostream>

#include "lib/utils/error.h"

namespace corvqxia {

// How gtest prints an Error or a Result in a failure (found by argument-dependent lookup).
inline void PrintTo(const Error& error, std::ostream* out) {
  *out << (error.ok() ? std::string("success") : "error \"" + error.Message() + "\"");
}
template <typename T>
void PrintTo(const Result<T>& result, std::ostream* out) {
  if (result.ok()) {
    *out << "a value: " << ::testing::PrintToString(result.value());
  } else {
    PrintTo(result.error(), out);
  }
}

namespace testing {

// The error of an Error or a Result (success for a Result that holds a value).
inline const Error& ErrorOf(const Error& error) { return error; }
template <typename T>
Error ErrorOf(const Result<T>& result) {
  return result.ok() ? Error() : result.error();
}

MATCHER(IsOk, negation ? "fails" : "succeeds") {
  if (arg.ok()) return true;
  *result_listener << "which fails: " << ErrorOf(arg).Message();
  return false;
}

MATCHER_P(IsOkAndHolds, value_matcher,
          "succeeds with a value that " +
              ::testing::DescribeMatcher<decltype(value_matcher)>(value_matcher, negation)) {
  if (!arg.ok()) {
    *result_listener << "which fails: " << arg.error().Message();
    return false;
  }
  return ::testing::ExplainMatchResult(value_matcher, arg.value(), result_listener);
}

// Fails with `sentinel` somewhere in its chain of causes (Error::Is).
MATCHER_P(ErrorIs, sentinel,
          std::string(negation ? "does not fail" : "fails") + " with \"" + sentinel.Message() +
              "\"") {
  const Error error = ErrorOf(arg);
  if (error.ok()) {
    *result_listener << "which succeeds";
    return false;
  }
  *result_listener << "whose error is: " << error.Message();
  return error.Is(sentinel);
}

// Fails with the system status `code` (Error::SystemCode).
MATCHER_P(HasSystemCode, code,
          std::string(negation ? "does not fail" : "fails") + " with system code " +
              ::testing::PrintToString(code)) {
  const Error error = ErrorOf(arg);
  if (error.ok()) {
    *result_listener << "which succeeds";
    return false;
  }
  *result_listener << "whose error is: " << error.Message();
  return error.SystemCode() == code;
}

}  // namespace testing
}  // namespace corvqxia
