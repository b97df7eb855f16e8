#include "lib/websocket/url.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace corvqxia::websocket {
namespace {

TEST(ParseUrlTest, SplitsTheParts) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* user;
    const char* password;
    const char* host;
    const char* port;
    const char* path;
    const char* raw_query;
    const char* authority;
  };
  for (const Case& c : {
           Case{"wss://cloud.example/ws/v1/websocket", "wss", "", "", "cloud.example", "",
                "/ws/v1/websocket", "", "cloud.example"},
           Case{"WSS://127.0.0.1:8443/a?b=1#frag", "wss", "", "", "127.0.0.1", "8443", "/a", "b=1",
                "127.0.0.1:8443"},
           Case{"wss://[::1]:9/x", "wss", "", "", "::1", "9", "/x", "", "[::1]:9"},
           Case{"http://us%40er:p%3Ass@proxy:3128", "http", "us@er", "p:ss", "proxy", "3128", "",
                "", "proxy:3128"},
       }) {
    const Result<Url> url = ParseUrl(c.text);
    ASSERT_TRUE(url.ok()) << c.text << ": " << url.error().Message();
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->user, c.user) << c.text;
    EXPECT_EQ(url->password, c.password) << c.text;
    EXPECT_EQ(url->has_password, *c.password != '\0') << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->path, c.path) << c.text;
    EXPECT_EQ(url->raw_query, c.raw_query) << c.text;
    EXPECT_EQ(url->Authority(), c.authority) << c.text;
  }
}

TEST(ParseUrlTest, RefusesBrokenUrlsWithoutRepeatingThem) {
  for (const char* text : {"cloud.example/ws", "wss:///ws", "wss://host:/ws", "wss://host:99999/",
                           "wss://host:8a/", "wss://[::1/ws", "http://u:%zz@proxy"}) {
    const Result<Url> url = ParseUrl(text);
    ASSERT_FALSE(url.ok()) << text;
    EXPECT_TRUE(url.error().Message().starts_with("invalid URL: ")) << url.error().Message();
    EXPECT_EQ(url.error().Message().find("%zz"), std::string::npos);
  }
}

TEST(RedactedUrlTest, LeavesOutCredentialsQueriesAndFragments) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://dl.example/a/b.msi", "https://dl.example/a/b.msi"},
      {"https://dl.example:8443/b.msi?token=s3cret&x=1", "https://dl.example:8443/b.msi?******"},
      {"https://user:s3cret@dl.example/b.msi#s3cret", "https://dl.example/b.msi"},
      {"https://[::1]:443/b.msi?s3cret", "https://[::1]:443/b.msi?******"},
      {"dl.example/b.msi?s3cret", "(invalid URL)"},
  };
  for (const auto& [url, redacted] : cases) EXPECT_EQ(RedactedUrl(url), redacted) << url;
}

}  // namespace
}  // namespace corvqxia::websocket
