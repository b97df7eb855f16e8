#include "lib/websocket/sign/sign.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/fixtures/test_keys.h"
#include "tests/websocket/base64_text.h"

namespace corvqxia::websocket::sign {
namespace {

using fixtures::SharedTestRsaKey;
using fixtures::VerifyRsaSha256;

Request GetRequest(std::string path, std::string query = "") {
  Request request;
  request.method = "GET";
  request.host = "cloud.example:8443";
  request.path = std::move(path);
  request.raw_query = std::move(query);
  return request;
}

TEST(GetSignStringTest, WithoutSignHeadersJoinsMethodPathQueryAndBody) {
  struct Case {
    Request request;
    const char* expected;
  };
  Request with_body = GetRequest("/a", "b=1");
  with_body.method = "POST";
  with_body.body = "{\"k\":1}";
  for (const Case& c : {
           Case{GetRequest("/ws/v1/websocket"), "GET /ws/v1/websocket  "},
           Case{GetRequest("/a", "b=1&c=2"), "GET /a b=1&c=2 "},
           Case{with_body, "POST /a b=1 {\"k\":1}"},
       }) {
    const Result<std::string> text = GetSignString(c.request, GetSignFieldValueDefault);
    ASSERT_TRUE(text.ok()) << text.error().Message();
    EXPECT_EQ(*text, c.expected);
  }
}

TEST(GetSignStringTest, SignHeadersNameTheFieldsInOrder) {
  struct Case {
    const char* sign_headers;
    const char* expected;
  };
  for (const Case& c : {
           Case{"(method) (path) x-date", "GET /a?b=1 d"},
           Case{"x-date,(method);;(host)", "d GET cloud.example:8443"},
           Case{"  X-DATE  ", "d"},  // header names match without regard to case
           Case{"(method) x-missing (body)",
                "GET  "},  // absent header and empty body: empty values
       }) {
    Request request = GetRequest("/a", "b=1");
    request.headers = {{"X-Date", "d"}, {"X-QX-Sign-Headers", c.sign_headers}};
    const Result<std::string> text = GetSignString(request, GetSignFieldValueDefault);
    ASSERT_TRUE(text.ok()) << c.sign_headers << ": " << text.error().Message();
    EXPECT_EQ(*text, c.expected) << c.sign_headers;
  }
}

TEST(GetSignStringTest, SignHeadersFailures) {
  struct Case {
    const char* sign_headers;
    const char* error;
  };
  for (const Case& c : {
           Case{" , ;", "No available field in X-QX-Sign-Headers:  , ;"},
           Case{"(method) (query) x-date", "Bad field (query)"},
       }) {
    Request request = GetRequest("/a");
    request.headers = {{"x-qx-sign-headers", c.sign_headers}};
    const Result<std::string> text = GetSignString(request, GetSignFieldValueDefault);
    ASSERT_FALSE(text.ok()) << c.sign_headers;
    EXPECT_EQ(text.error().Message(), c.error);
  }
}

TEST(GetSignStringTest, PseudoFieldsComeFromTheGivenFunction) {
  Request request = GetRequest("/a");
  request.headers = {{"X-QX-Sign-Headers", "(one) (two)"}};
  const Result<std::string> text =
      GetSignString(request, [](std::string_view name, const Request&) -> Result<std::string> {
        return "<" + std::string(name) + ">";
      });
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "<(one)> <(two)>");
}

TEST(GetSignFieldValueDefaultTest, PseudoFields) {
  Request request = GetRequest("/a", "b=1");
  request.body = "payload";
  struct Case {
    const char* name;
    const char* value;
  };
  for (const Case& c : {Case{"(body)", "payload"}, Case{"(host)", "cloud.example:8443"},
                        Case{"(path)", "/a?b=1"}, Case{"(method)", "GET"}}) {
    const Result<std::string> value = GetSignFieldValueDefault(c.name, request);
    ASSERT_TRUE(value.ok()) << c.name;
    EXPECT_EQ(*value, c.value) << c.name;
  }
  EXPECT_EQ(*GetSignFieldValueDefault("(path)", GetRequest("")), "/");
  EXPECT_EQ(GetSignFieldValueDefault("(Method)", request).error().Message(), "Bad field (Method)");
}

TEST(RsaSignWithSha256Test, SignatureVerifiesOverTheDataOnly) {
  const Result<std::string> signature = RsaSignWithSha256(SharedTestRsaKey().private_key, "data");
  ASSERT_TRUE(signature.ok()) << signature.error().Message();
  EXPECT_EQ(signature->size(), 256u);  // the modulus of a 2048-bit key
  EXPECT_TRUE(VerifyRsaSha256(SharedTestRsaKey().public_key_pem, "data", *signature));
  EXPECT_FALSE(VerifyRsaSha256(SharedTestRsaKey().public_key_pem, "data ", *signature));
}

// A PKCS#1 RSAPrivateKey of a 12-bit toy key (n = 61 * 53): it parses, but no SHA-256 DigestInfo
// fits its modulus.
std::string ToyKey() {
  const unsigned char der[] = {0x30, 0x1d, 0x02, 0x01, 0x00, 0x02, 0x02, 0x0c, 0xa1, 0x02, 0x01,
                               0x11, 0x02, 0x02, 0x0a, 0xc1, 0x02, 0x01, 0x3d, 0x02, 0x01, 0x35,
                               0x02, 0x01, 0x35, 0x02, 0x01, 0x31, 0x02, 0x01, 0x26};
  return EncodeBase64(std::string_view(reinterpret_cast<const char*>(der), sizeof(der)));
}

TEST(RsaSignWithSha256Test, FailuresNameTheirStep) {
  const std::optional<std::string> der = DecodeBase64(SharedTestRsaKey().private_key);
  ASSERT_TRUE(der.has_value());
  struct Case {
    std::string key;
    const char* prefix;
  };
  for (const Case& c : {
           Case{"not base64!", "private key decode error (illegal base64 data at input byte 3)"},
           Case{EncodeBase64("not a key"), "ParsePKCS1PrivateKey err ("},
           Case{EncodeBase64(*der + "x"), "ParsePKCS1PrivateKey err ("},  // trailing data
           Case{ToyKey(), "Error from signing: "},
       }) {
    const Result<std::string> signature = RsaSignWithSha256(c.key, "data");
    ASSERT_FALSE(signature.ok()) << c.prefix;
    EXPECT_TRUE(signature.error().Message().starts_with(c.prefix)) << signature.error().Message();
  }
}

}  // namespace
}  // namespace corvqxia::websocket::sign
