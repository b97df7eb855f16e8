#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "lib/websocket/connection.h"
#include "tests/fixtures/test_keys.h"
#include "tests/support/log_capture.h"
#include "tests/websocket/base64_text.h"

namespace corvqxia::websocket {
namespace {

using fixtures::SharedTestRsaKey;
using fixtures::VerifyRsaSha256;

TEST(GetClientInfoHeaderTest, DecodesToExactlyThreeKeysInOrder) {
  const testing::TempMachineRoot machine;
  const testing::LogCapture logs{machine, "lib_websocket=5\n"};
  const Result<std::string> header = getClientInfoHeader("4C4C4544-0042", "t1");
  ASSERT_TRUE(header.ok()) << header.error().Message();
  const std::optional<std::string> json = DecodeBase64(*header);
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(*json, R"({"tenant":"t1","role":"device","uuid":"4C4C4544-0042"})");

  const boost::json::object object = boost::json::parse(*json).as_object();
  ASSERT_EQ(object.size(), 3u);
  const char* keys[] = {"tenant", "role", "uuid"};
  std::size_t index = 0;
  for (const auto& member : object) EXPECT_EQ(member.key(), keys[index++]);
  EXPECT_TRUE(logs.Logged("debug", "Connection Info '" + *json + "'"));
}

TEST(GetClientInfoHeaderTest, EscapesLikeTheCloudExpects) {
  const Result<std::string> header = getClientInfoHeader("id\"1", "a<b&c>");
  ASSERT_TRUE(header.ok());
  EXPECT_EQ(DecodeBase64(*header),
            R"({"tenant":"a\u003cb\u0026c\u003e","role":"device","uuid":"id\"1"})");
}

TEST(GetSignDataTest, SignatureVerifiesOverTheOpeningRequestOnly) {
  sign::Request request;
  request.method = "GET";
  request.host = "cloud.example";
  request.path = "/ws/v1/websocket";
  const Result<std::string> signature = getSignData(SharedTestRsaKey().private_key, request);
  ASSERT_TRUE(signature.ok()) << signature.error().Message();
  const std::optional<std::string> bytes = DecodeBase64(*signature);
  ASSERT_TRUE(bytes.has_value());
  const std::string& key = SharedTestRsaKey().public_key_pem;
  EXPECT_TRUE(VerifyRsaSha256(key, "GET /ws/v1/websocket  ", *bytes));
  for (const char* other : {"GET /ws/v1/websocket", "GET /ws/v1/websocket ",
                            "GET /ws/v1/websocket   ", "GET cloud.example/ws/v1/websocket  ", ""}) {
    EXPECT_FALSE(VerifyRsaSha256(key, other, *bytes)) << '"' << other << '"';
  }
}

TEST(CollectConnectionInfoTest, ReadsTenantDomainAndKey) {
  const testing::TempMachineRoot machine;
  const testing::LogCapture logs{machine, "lib_websocket=5\n"};
  machine.WriteDataFile("tenant", "t1");
  machine.WriteDataFile("domain", "cloud.example:8443");
  const Result<ConnectionInfo> info = collectConnectionInfo([]() -> Result<crypto::SecretBytes> {
    return crypto::SecretBytes{'a', '2', 'V', '5'};
  });
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_EQ(info->tenant, "t1");
  EXPECT_EQ(info->domain, "cloud.example:8443");
  EXPECT_EQ(crypto::AsText(info->private_key), "a2V5");
}

TEST(CollectConnectionInfoTest, TakesTheKeyFromTheKeyStoreByDefault) {
  const testing::TempMachineRoot machine;
  const testing::LogCapture logs{machine, "lib_websocket=5\n"};
  machine.WriteDataFile("tenant", "t1");
  machine.WriteDataFile("domain", "cloud.example");
  // No key2 manager is set up in this process, so the key store answers with an error.
  const Result<ConnectionInfo> info = collectConnectionInfo();
  ASSERT_FALSE(info.ok());
  EXPECT_NE(logs.Log().find("level=error msg=\"GetPrivateKey failed "), std::string::npos);
}

// Settings are cached once read, so the cases add the inputs in the order they are read.
TEST(CollectConnectionInfoTest, StopsAtTheFirstFailureAndLogsIt) {
  const testing::TempMachineRoot machine;
  const testing::LogCapture logs{machine, "lib_websocket=5\n"};
  const Error key_error = Error::New("no key");
  struct Case {
    const char* add_setting;  // written before the case, with the value "x"
    bool key_asked;
    const char* logged;  // the start of the error line
  };
  for (const Case& c : {
           Case{nullptr, false, "GetConfig for tenant failed open "},
           Case{"tenant", false, "GetConfig for domain failed open "},
           Case{"domain", true, "GetPrivateKey failed no key"},
       }) {
    if (c.add_setting != nullptr) machine.WriteDataFile(c.add_setting, "x");
    bool key_asked = false;
    const Result<ConnectionInfo> info = collectConnectionInfo([&]() -> Result<crypto::SecretBytes> {
      key_asked = true;
      return key_error;
    });
    ASSERT_FALSE(info.ok()) << c.logged;
    EXPECT_EQ(key_asked, c.key_asked) << c.logged;
    EXPECT_EQ(info.error().Is(key_error), c.key_asked) << c.logged;
    EXPECT_NE(logs.Log().find("level=error msg=\"" + std::string(c.logged)), std::string::npos)
        << logs.Log();
  }
}

}  // namespace
}  // namespace corvqxia::websocket
