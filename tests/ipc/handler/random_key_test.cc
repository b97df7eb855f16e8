// The random key: opened once for the requests in flight, wiped after the last of them, never
// cached after a failure.

#include "lib/ipc/handler/random_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ipc/handler/fake_action_env.h"

namespace corvqxia::ipc {
namespace {

class RandomKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world_.randomDb.PutKey("random_key", kSealed, db::EncType::kByMaster, "x").ok());
  }
  std::string handle(std::string data = R"({"username":"alice"})") {
    protocol::RawJson raw{std::move(data)};
    responses_.push_back(handler_.Handle(raw));
    return EncodeJson(responses_.back()).value();
  }
  void afterHandle() {
    handler_.AfterHandle(responses_.front());
    responses_.erase(responses_.begin());
  }

  // With the stand-in master key, the key is what is stored: "key!" in Base64.
  const std::vector<std::uint8_t> kSealed{'k', 'e', 'y', '!'};
  const std::string kKeyReply = R"({"success":true,"data":{"key":"a2V5IQ=="}})";
  testing::FakeActionWorld world_;
  GetRandomKeyHandler handler_{world_.Env()};
  std::vector<Response> responses_;
};

TEST_F(RandomKeyTest, RequestsInFlightShareOneOpeningAndTheLastWipesIt) {
  EXPECT_EQ(handle(), kKeyReply);
  EXPECT_EQ(handle(), kKeyReply);
  EXPECT_EQ(world_.decrypts, 1);
  afterHandle();
  // Still one request in flight: the key stays.
  EXPECT_EQ(handle(), kKeyReply);
  EXPECT_EQ(world_.decrypts, 1);
  afterHandle();
  afterHandle();
  // None left: the next request opens the key again.
  EXPECT_EQ(handle(), kKeyReply);
  EXPECT_EQ(world_.decrypts, 2);
  afterHandle();
}

TEST_F(RandomKeyTest, ARequestThatDoesNotParseCachesNothing) {
  EXPECT_EQ(handle("not json"), R"({"success":false,"data":{"code":2,"reason":"request error"}})");
  EXPECT_EQ(world_.decrypts, 0);
  afterHandle();
  EXPECT_EQ(handle(), kKeyReply);
  EXPECT_EQ(world_.decrypts, 1);
}

TEST_F(RandomKeyTest, AFailedOpeningIsRetriedByTheNextRequest) {
  world_.decryptFailure = Error::New("failed to new cipher (no master key)");
  EXPECT_EQ(handle(), R"({"success":false,"data":{"code":1,"reason":"db access error"}})");
  // Still in flight, yet nothing was cached: the next one tries again.
  world_.decryptFailure = Error();
  EXPECT_EQ(handle(), kKeyReply);
  EXPECT_EQ(world_.decrypts, 2);
}

}  // namespace
}  // namespace corvqxia::ipc
