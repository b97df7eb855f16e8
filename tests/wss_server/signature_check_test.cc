#include "tools/wss_server/signature_check.h"

#include <gtest/gtest.h>

#include "lib/crypto/base64.h"
#include "lib/websocket/connection.h"
#include "tests/fixtures/test_keys.h"

namespace corvqxia::tools::wss {
namespace {

using fixtures::SharedTestRsaKey;

// The agent's opening request, signed by `key` (the device's format).
websocket::sign::Request SignedRequest(const std::string& key) {
  websocket::sign::Request request;
  request.method = "GET";
  request.host = "cloud.test";
  request.path = "/ws/v1/websocket";
  const Result<std::string> signature = websocket::getSignData(key, request);
  EXPECT_TRUE(signature.ok());
  request.headers = {{websocket::kSignatureHeader, signature.ok() ? *signature : ""}};
  return request;
}

TEST(SignatureCheckTest, AcceptsOnlyTheSignatureOfTheSignStringByTheKey) {
  const Result<RsaPublicKey> key = RsaPublicKey::FromPem(SharedTestRsaKey().public_key_pem);
  ASSERT_TRUE(key.ok()) << key.error().Message();
  const websocket::sign::Request signed_request = SignedRequest(SharedTestRsaKey().private_key);
  EXPECT_TRUE(CheckRequestSignature(signed_request, *key).ok());

  struct Case {
    const char* name;
    std::function<void(websocket::sign::Request&)> change;
    std::string error;
  };
  const fixtures::TestRsaKey other = fixtures::GenerateTestRsaKey(1024);
  const Case cases[] = {
      {"no signature", [](auto& request) { request.headers.clear(); }, "no signature"},
      {"not Base64", [](auto& request) { request.headers[0].second = "@@@"; }, "signature"},
      {"another path", [](auto& request) { request.path = "/other"; }, "bad signature"},
      {"another key",
       [&](auto& request) { request.headers = SignedRequest(other.private_key).headers; },
       "bad signature"},
      {"sign string that cannot be made",
       [](auto& request) { request.headers.emplace_back("X-QX-Sign-Headers", "(nothing)"); },
       "sign string"},
  };
  for (const Case& c : cases) {
    websocket::sign::Request request = signed_request;
    c.change(request);
    const Error error = CheckRequestSignature(request, *key);
    EXPECT_TRUE(error.Message().starts_with(c.error)) << c.name << ": " << error.Message();
  }
  websocket::sign::Request tampered = signed_request;
  tampered.path = "/other";
  EXPECT_TRUE(CheckRequestSignature(tampered, *key).Is(ErrBadSignature()));
}

}  // namespace
}  // namespace corvqxia::tools::wss
