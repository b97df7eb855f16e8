#include "lib/websocket/proxy.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/log_capture.h"

namespace corvqxia::websocket {
namespace {

TEST(NoProxyExcludesTest, Rules) {
  struct Case {
    const char* no_proxy;
    const char* host;
    const char* port;
    bool excluded;
  };
  for (const Case& c : {
           Case{"", "cloud.example", "443", false},
           Case{"*", "cloud.example", "443", true},
           Case{"other.example, *", "cloud.example", "443", true},
           Case{"cloud.example", "cloud.example", "443", true},
           Case{"cloud.example", "a.cloud.example", "443", true},
           Case{"cloud.example", "xcloud.example", "443", false},
           Case{".cloud.example", "cloud.example", "443", false},
           Case{".cloud.example", "a.cloud.example", "443", true},
           Case{"*.cloud.example", "a.cloud.example", "443", true},
           Case{" Cloud.Example ", "cloud.EXAMPLE", "443", true},
           Case{"cloud.example:443", "cloud.example", "443", true},
           Case{"cloud.example:8443", "cloud.example", "443", false},
           Case{"10.1.2.3", "10.1.2.3", "443", true},
           Case{"10.1.2.3", "10.1.2.4", "443", false},
           Case{"10.1.2.3:443", "10.1.2.3", "443", true},
           Case{"10.1.2.3:80", "10.1.2.3", "443", false},
           Case{"10.0.0.0/8", "10.200.0.1", "443", true},
           Case{"10.0.0.0/8", "11.0.0.1", "443", false},
           Case{"10.0.0.0/8", "ten.example", "443", false},
           Case{"::1", "::1", "443", true},
           Case{"[::1]:443", "::1", "443", true},
           Case{"[::1]:80", "::1", "443", false},
           Case{"fd00::/8", "fd12::1", "443", true},
           Case{",,:443", "cloud.example", "443", false},
       }) {
    EXPECT_EQ(NoProxyExcludes(c.no_proxy, c.host, c.port), c.excluded)
        << "NO_PROXY=" << c.no_proxy << " host=" << c.host << ":" << c.port;
  }
}

using Environment = std::map<std::string, std::string>;

EnvLookup Lookup(Environment env) {
  return [env = std::move(env)](const char* name) {
    const auto found = env.find(name);
    return found == env.end() ? std::string() : found->second;
  };
}

TEST(ProxyFromEnvironmentTest, ChoosesTheVariableAndHonoursTheExclusions) {
  struct Case {
    Environment env;
    const char* proxy_host_port;  // empty: direct
  };
  for (const Case& c : {
           Case{{}, ""},
           Case{{{"HTTPS_PROXY", "http://p1:3128"}, {"https_proxy", "http://p2:3128"}}, "p1:3128"},
           Case{{{"HTTPS_PROXY", ""}, {"https_proxy", "http://p2:3128"}}, "p2:3128"},
           Case{{{"ALL_PROXY", "http://p3:1"}, {"all_proxy", "http://p4:1"}}, "p3:1"},
           Case{{{"all_proxy", "p4:8080"}}, "p4:8080"},  // no scheme: http
           Case{{{"https_proxy", "http://p5"}}, "p5:80"},
           Case{{{"HTTP_PROXY", "http://p6:1"}}, ""},  // plain HTTP's proxy is not used for TLS
           Case{{{"HTTPS_PROXY", "http://p1:3128"}, {"NO_PROXY", "cloud.example"}}, ""},
           Case{{{"HTTPS_PROXY", "http://p1:3128"}, {"no_proxy", ".example"}}, ""},
           Case{{{"HTTPS_PROXY", "http://p1:3128"}, {"NO_PROXY", "other"}, {"no_proxy", "*"}},
                "p1:3128"},
       }) {
    const Result<std::optional<Url>> proxy =
        ProxyFromEnvironment("a.cloud.example", "443", Lookup(c.env));
    ASSERT_TRUE(proxy.ok()) << proxy.error().Message();
    EXPECT_EQ(proxy->has_value() ? (*proxy)->HostPort("80") : "", c.proxy_host_port)
        << c.proxy_host_port;
  }
}

TEST(ProxyFromEnvironmentTest, KeepsTheCredentials) {
  const Result<std::optional<Url>> proxy =
      ProxyFromEnvironment("cloud.example", "443",
                           Lookup(Environment{{"HTTPS_PROXY", "http://agent:s3cret@proxy:3128"}}));
  ASSERT_TRUE(proxy.ok() && proxy->has_value());
  EXPECT_EQ((*proxy)->user, "agent");
  EXPECT_EQ((*proxy)->password, "s3cret");
}

TEST(ProxyFromEnvironmentTest, UnusableProxiesAreErrorsThatHideTheValue) {
  for (const char* value : {"socks5://u:s3cret@proxy:1080", "https://proxy:443", "http://:3128",
                            "http://u:s3cret@proxy:port"}) {
    const Result<std::optional<Url>> proxy =
        ProxyFromEnvironment("cloud.example", "443", Lookup(Environment{{"HTTPS_PROXY", value}}));
    ASSERT_FALSE(proxy.ok()) << value;
    EXPECT_TRUE(proxy.error().Message().starts_with("invalid proxy address (")) << value;
    EXPECT_EQ(proxy.error().Message().find("s3cret"), std::string::npos);
  }
}

// ALL_PROXY often names a SOCKS proxy for other programs: it is passed over, with one warning per
// value that hides the value, instead of failing every connection.
TEST(ProxyFromEnvironmentTest, AllProxyOfAnotherSchemeIsIgnoredWithOneWarning) {
  const testing::TempMachineRoot machine;
  const testing::LogCapture logs(machine);
  struct Case {
    Environment env;
    const char* proxy_host_port;  // empty: direct
  };
  for (const Case& c : {
           Case{{{"ALL_PROXY", "socks5://u:s3cret@proxy:1080"}}, ""},
           Case{{{"ALL_PROXY", "socks5://u:s3cret@proxy:1080"}}, ""},
           Case{{{"all_proxy", "SOCKS5H://proxy:1080"}}, ""},
           Case{{{"ALL_PROXY", "https://proxy:443"}, {"all_proxy", "http://p4:8080"}}, "p4:8080"},
       }) {
    const Result<std::optional<Url>> proxy =
        ProxyFromEnvironment("cloud.example", "443", Lookup(c.env));
    ASSERT_TRUE(proxy.ok()) << proxy.error().Message();
    EXPECT_EQ(proxy->has_value() ? (*proxy)->HostPort("80") : "", c.proxy_host_port);
  }
  EXPECT_EQ(logs.Count("warning",
                       "ALL_PROXY ignored: the connection goes through an http proxy "
                       "only, not socks5"),
            1u);
  EXPECT_EQ(logs.Count("warning",
                       "all_proxy ignored: the connection goes through an http proxy "
                       "only, not socks5h"),
            1u);
  EXPECT_EQ(logs.Count("warning",
                       "ALL_PROXY ignored: the connection goes through an http proxy "
                       "only, not https"),
            1u);
  EXPECT_EQ(logs.Log().find("s3cret"), std::string::npos);
}

}  // namespace
}  // namespace corvqxia::websocket
