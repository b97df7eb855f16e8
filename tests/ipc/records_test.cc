// The pipe's records: their keys on the wire, in order, how incoming ones are read, and the error
// codes SetError derives.

#include "lib/ipc/records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "lib/login_manager/login_manager.h"

namespace corvqxia::ipc {
namespace {

template <typename T>
std::string Encoded(const T& record) {
  Result<std::string> text = EncodeJson(record);
  EXPECT_TRUE(text.ok()) << text.error().Message();
  return text.ok() ? *text : "";
}

TEST(RecordsTest, EmptyRecordsWriteEveryKeyInOrder) {
  EXPECT_EQ(Encoded(Request{}), R"({"action":"","data":null})");
  EXPECT_EQ(Encoded(Response{}), R"({"success":false,"data":null})");
  EXPECT_EQ(Encoded(ErrorResult{}), R"({"code":0,"reason":""})");
  EXPECT_EQ(Encoded(ResponseWithError{}), R"({"success":false,"error":{"code":0,"reason":""}})");
  EXPECT_EQ(Encoded(UserVerifyOTPResult{}), R"({"success":false,"tenant_rsa_public_key":""})");
}

TEST(RecordsTest, ASuccessfulHandshakeReplyStillWritesItsError) {
  ResponseWithError reply;
  reply.Success = true;
  EXPECT_EQ(Encoded(reply), R"({"success":true,"error":{"code":0,"reason":""}})");
}

TEST(RecordsTest, SetDataWritesTheRecordAsData) {
  Response response;
  ASSERT_TRUE(response.SetData(false, ErrorResult{kCodeAuthRequired, "auth required"}).ok());
  EXPECT_EQ(Encoded(response), R"({"success":false,"data":{"code":4,"reason":"auth required"}})");
  ASSERT_TRUE(response.SetData(true, protocol::RawJson{R"( {"key": "a\u0026b"} )"}).ok());
  EXPECT_EQ(Encoded(response), R"({"success":true,"data": {"key": "a\u0026b"} })");
}

TEST(RecordsTest, SetDataLeavesTheResponseWhenTheDataDoesNotEncode) {
  Response response;
  ASSERT_TRUE(response.SetData(true, ErrorResult{}).ok());
  EXPECT_FALSE(response.SetData(false, protocol::RawJson{"{not json"}).ok());
  EXPECT_EQ(Encoded(response), R"({"success":true,"data":{"code":0,"reason":""}})");
}

TEST(RecordsTest, ARequestKeepsItsDataAsReceivedAndMatchesKeysInAnyCase) {
  Request request;
  ASSERT_TRUE(
      DecodeJson(R"({"ACTION":"auth","Data":{"username": "alice"},"other":[1]})", request).ok());
  EXPECT_EQ(request.Action, "auth");
  EXPECT_EQ(request.Data.bytes, R"({"username": "alice"})");

  Request bare;
  ASSERT_TRUE(DecodeJson("{}", bare).ok());
  EXPECT_EQ(bare, Request{});
}

TEST(RecordsTest, AResponseReadsBackItsErrorResult) {
  Response response;
  ASSERT_TRUE(
      DecodeJson(R"j({"Success":false,"data":{"Code":7,"REASON":"unknown user status ()"}})j",
                 response)
          .ok());
  ErrorResult error;
  ASSERT_TRUE(DecodeJson(response.Data.bytes, error).ok());
  EXPECT_EQ(error, (ErrorResult{7, "unknown user status ()"}));
}

TEST(RecordsTest, SetErrorCodeFails) {
  ResponseWithError reply;
  reply.Success = true;
  reply.SetErrorCode(kCodeChallengeFailed, "challenge failed");
  EXPECT_EQ(Encoded(reply), R"({"success":false,"error":{"code":3,"reason":"challenge failed"}})");
}

struct Derived {
  const char* name;
  Error error;
  std::int64_t code;
};

void PrintTo(const Derived& d, std::ostream* os) { *os << d.name; }

class SetErrorTest : public ::testing::TestWithParam<Derived> {};

TEST_P(SetErrorTest, TakesTheCodeFromTheError) {
  ResponseWithError reply;
  reply.Success = true;
  reply.SetError(GetParam().error, "request server failed");
  EXPECT_FALSE(reply.Success);
  EXPECT_EQ(reply.Error, (ErrorResult{GetParam().code, "request server failed"}));
}

INSTANTIATE_TEST_SUITE_P(
    Errors, SetErrorTest,
    ::testing::Values(
        Derived{"UserForbidden", login_manager::ErrUserForbidden(), 5},
        Derived{"LoginRequestTimeout", login_manager::ErrLoginRequestTimeout(), 6},
        Derived{"WrappedTimeout",
                Error::Wrap("login request failed", login_manager::ErrLoginRequestTimeout()), 6},
        Derived{"SameTextOtherError", Error::New("user forbidden"), 1},
        Derived{"InternalError", login_manager::ErrInternalError(), 1},
        Derived{"ReadFailure", Error::System(104, "read failed"), 1}),
    [](const ::testing::TestParamInfo<Derived>& info) { return info.param.name; });

}  // namespace
}  // namespace corvqxia::ipc
