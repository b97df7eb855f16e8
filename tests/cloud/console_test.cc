// The console on the administration address: its files, the token that every request presents
// (the console's as a cookie from /login), the Host and Origin rules that keep other web pages
// out, the stream of change events and device messages with their secrets masked.

#include "tools/cloud/console.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <string>

#include "tests/cloud/cloud_harness.h"
#include "tests/fixtures/test_keys.h"
#include "tests/support/child_process.h"
#include "tools/cloud/device_registry.h"
#include "tools/cloud/user_directory.h"

namespace corvqxia::tools::cloud {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using testing::BearerHeaders;
using testing::HttpAnswer;
using testing::HttpRequest;
using testing::RunningCloud;

constexpr char kDevice[] = "device-1";

std::string PortOf(const std::string& address) { return address.substr(address.rfind(':') + 1); }

class ConsoleTest : public ::testing::Test {
 protected:
  // A request with `headers` and nothing else: no token unless they hold one.
  HttpAnswer request(const std::string& method, const std::string& target,
                     const std::map<std::string, std::string>& headers,
                     const std::string& body = "") {
    return HttpRequest(cloud_.server().admin_address(), method, target, body, headers);
  }
  // `headers` with the token as a script presents it.
  std::map<std::string, std::string> withToken(std::map<std::string, std::string> headers) {
    headers.merge(BearerHeaders(cloud_.token()));
    return headers;
  }
  std::string port() { return PortOf(cloud_.server().admin_address()); }
  std::string cookieName() { return "corvqxia_admin_" + port(); }
  // The console's cookie as a browser sends it.
  std::string cookie() { return cookieName() + "=" + cloud_.token(); }

  corvqxia::testing::TempMachineRoot state_;
  RunningCloud cloud_{state_.root() + "/cloud"};
};

TEST_F(ConsoleTest, ServesThePageAndItsFilesUnderAPolicyOfItsOwnAddressOnly) {
  for (const char* path : {"/", "/console.js", "/console.css"}) {
    SCOPED_TRACE(path);
    const HttpAnswer answer = cloud_.Admin("GET", path);
    EXPECT_EQ(answer.status, 200u);
    EXPECT_FALSE(answer.body.empty());
  }
  EXPECT_NE(cloud_.Admin("GET", "/").body.find("/console.js"), std::string::npos);
  EXPECT_EQ(cloud_.Admin("GET", "/nothing.js").status, 404u);
  ASSERT_TRUE(FindConsoleFile("/"));
  EXPECT_EQ(FindConsoleFile("/")->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(FindConsoleFile("/console.js")->content_type, "text/javascript; charset=utf-8");
}

TEST_F(ConsoleTest, RefusesForeignHostsAndChangesFromForeignOrigins) {
  const std::string own = cloud_.server().admin_address();
  struct Case {
    std::string method;
    std::map<std::string, std::string> headers;
    unsigned status;
  };
  const std::string user = R"({"tenant":"t1","username":"u)";
  int n = 0;
  for (const Case& c : std::vector<Case>{
           // The address itself and localhost, as curl, the tests and a browser send them.
           {"GET", {}, 200},
           {"GET", {{"Host", "localhost:" + port()}}, 200},
           {"GET", {{"Host", "LOCALHOST:" + port()}}, 200},
           // A name that resolves here but is not this address, another port, or none.
           {"GET", {{"Host", "attacker.example:" + port()}}, 403},
           {"GET", {{"Host", "127.0.0.1:1"}}, 403},
           {"GET", {{"Host", "127.0.0.1"}}, 403},
           {"GET", {{"Host", ""}}, 403},
           {"POST", {{"Host", "attacker.example:" + port()}}, 403},
           // Changes: without Origin (curl) or from the console's own origin; not from another
           // page, whose origin a browser always sends.
           {"POST", {}, 201},
           {"POST", {{"Origin", "http://" + own}}, 201},
           {"POST", {{"Origin", "http://localhost:" + port()}}, 201},
           {"POST", {{"Origin", "http://attacker.example"}}, 403},
           {"POST", {{"Origin", "http://127.0.0.1:1"}}, 403},
           {"POST", {{"Origin", "https://" + own}}, 403},
           {"POST", {{"Origin", "null"}}, 403},
           // A read from another origin is refused to the page by the browser itself.
           {"GET", {{"Origin", "http://attacker.example"}}, 200},
       }) {
    SCOPED_TRACE(c.method + " " + ::testing::PrintToString(c.headers));
    const std::string body = c.method == "POST" ? user + std::to_string(++n) + "\"}" : "";
    const HttpAnswer answer = request(c.method, "/users", withToken(c.headers), body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
  }
  // Nothing refused was done.
  EXPECT_EQ(cloud_.Admin("GET", "/users").Json().as_array().size(), 3u);
}

TEST_F(ConsoleTest, RequestsWithoutTheTokenAreRefusedAndChangeNothing) {
  ASSERT_EQ(
      cloud_.Admin("POST", "/users", R"({"tenant":"t1","id":"u-1","username":"alice"})").status,
      201u);
  const std::string token = cloud_.token();
  ASSERT_EQ(token.size(), 64u);
  std::string other = token;  // one digit off
  other.back() = other.back() == '0' ? '1' : '0';
  const std::vector<std::map<std::string, std::string>> credentials = {
      {},
      {{"Authorization", "Bearer " + other}},
      {{"Authorization", "Bearer " + token.substr(0, 32)}},
      {{"Authorization", "Bearer " + token + "0"}},
      {{"Authorization", "Bearer "}},
      {{"Authorization", token}},
      {{"Authorization", "Basic " + token}},
      {{"Cookie", cookieName() + "=" + other}},
      {{"Cookie", cookieName() + "=" + token.substr(1)}},
      {{"Cookie", "corvqxia_admin_1=" + token}},  // another cloud's cookie
  };
  struct Route {
    std::string method;
    std::string target;
    std::string body;
  };
  const std::vector<Route> routes = {
      {"POST", "/commands",
       R"({"tenant":"t1","id":"c-1","type":"batch","script":"id","timeout":5})"},
      {"POST", "/users/u-1/otp", ""},
      {"DELETE", "/users/u-1", ""},
      {"GET", "/users", ""},
      {"GET", "/users?token=" + token, ""},
      {"GET", "/", ""},
      {"GET", "/console.js", ""},
  };
  for (std::map<std::string, std::string> headers : credentials) {
    // From the console's own origin, so that only the token is wrong.
    headers["Origin"] = "http://" + cloud_.server().admin_address();
    for (const Route& route : routes) {
      SCOPED_TRACE(route.method + " " + route.target + " " + ::testing::PrintToString(headers));
      const HttpAnswer answer = request(route.method, route.target, headers, route.body);
      EXPECT_EQ(answer.status, 401u) << answer.body;
      EXPECT_TRUE(answer.body.starts_with(R"({"error":"no administration token)")) << answer.body;
      EXPECT_EQ(answer.Header("www-authenticate"), "Bearer");
    }
  }
  // The stream of changes is no exception (served, it would not end).
  const HttpAnswer events = request("GET", "/events", {});
  EXPECT_EQ(events.status, 401u) << events.body;
  // Nothing refused was done.
  EXPECT_EQ(cloud_.Admin("GET", "/commands").body, "[]");
  const Result<CloudUser> user = cloud_.server().users().Find("u-1");
  ASSERT_TRUE(user.ok());
  EXPECT_EQ(user->OTP, "");
}

TEST_F(ConsoleTest, TheLoginAddressGivesTheCookieForTheTokenOnly) {
  const std::string token = cloud_.token();
  std::string other = token;
  other.front() = other.front() == 'a' ? 'b' : 'a';
  for (const std::string& target :
       std::vector<std::string>{"/login", "/login?token=", "/login?token=" + other,
                                "/login?token=" + token.substr(0, 63),
                                "/login?token=" + token + "0", "/login?code=" + token}) {
    SCOPED_TRACE(target);
    const HttpAnswer refused = request("GET", target, {});
    EXPECT_EQ(refused.status, 401u) << refused.body;
    EXPECT_EQ(refused.headers.count("set-cookie"), 0u);
  }
  // A page whose name was made to resolve here gets no cookie either.
  const HttpAnswer rebound =
      request("GET", "/login?token=" + token, {{"Host", "attacker.example:" + port()}});
  EXPECT_EQ(rebound.status, 403u);
  EXPECT_EQ(rebound.headers.count("set-cookie"), 0u);
  EXPECT_FALSE(cloud_.Logged(token));

  // The token: the cookie, and the browser leaves the address that shows the token.
  const HttpAnswer login = request("GET", "/login?token=" + token, {});
  EXPECT_EQ(login.status, 303u) << login.body;
  EXPECT_EQ(login.Header("location"), "/");
  EXPECT_EQ(login.Header("set-cookie"), cookie() + "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(login.Header("cache-control"), "no-store");

  // The cookie opens the page and its reads; a change also needs the console's own Origin.
  EXPECT_EQ(request("GET", "/", {{"Cookie", cookie()}}).status, 200u);
  EXPECT_EQ(request("GET", "/users", {{"Cookie", "theme=dark; " + cookie()}}).status, 200u);
  struct Case {
    std::map<std::string, std::string> headers;
    unsigned status;
  };
  int n = 0;
  for (const Case& c : std::vector<Case>{
           {{{"Cookie", cookie()}, {"Origin", "http://localhost:" + port()}}, 201},
           {{{"Cookie", cookie()}}, 403},
           {{{"Cookie", cookie()}, {"Origin", "http://attacker.example"}}, 403},
       }) {
    SCOPED_TRACE(::testing::PrintToString(c.headers));
    const std::string body = R"({"tenant":"t1","username":"u)" + std::to_string(++n) + "\"}";
    EXPECT_EQ(request("POST", "/users", c.headers, body).status, c.status);
  }
  EXPECT_EQ(cloud_.Admin("GET", "/users").Json().as_array().size(), 1u);
}

TEST_F(ConsoleTest, MaskedMessagesHideTheSecretsTheAgentMasks) {
  const auto key = fixtures::SharedTestRsaKey();
  ASSERT_EQ(cloud_
                .Admin("POST", "/devices",
                       *EncodeJson(EnrolmentRecord{"t1", kDevice, key.public_key_pem, "m"}))
                .status,
            201u);
  DeviceRegistry& registry = cloud_.server().registry();
  ASSERT_TRUE(
      registry.AddMessage(kDevice, {1, "userVerifyOTP", {R"({"userId":"u-1","otp":"40718352"})"}})
          .ok());
  ASSERT_TRUE(registry.AddMessage(kDevice, {2, "systemStatus", {R"({"uptime":7})"}}).ok());
  ASSERT_TRUE(registry.AddMessage(kDevice, {3, "systemStatus", {R"({"uptime":8})"}}).ok());

  const HttpAnswer masked = cloud_.Admin("GET", "/devices/device-1/masked");
  ASSERT_EQ(masked.status, 200u) << masked.body;
  EXPECT_EQ(masked.body.find("40718352"), std::string::npos) << masked.body;
  const boost::json::array all = masked.Json().as_array();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].at("text"), R"([userVerifyOTP] {"userId":"u-1","otp":"******"})");
  EXPECT_EQ(all[2].at("text"), R"([systemStatus] {"uptime":8})");

  // ?last=N keeps the newest N, of one channel with ?channel.
  EXPECT_EQ(cloud_.Admin("GET", "/devices/device-1/messages?channel=systemStatus&last=1").body,
            R"([{"time":3,"channel":"systemStatus","data":{"uptime":8}}])");
  EXPECT_EQ(cloud_.Admin("GET", "/devices/device-1/masked?last=0").body, "[]");
  EXPECT_EQ(cloud_.Admin("GET", "/devices/device-1/masked?last=x").status, 400u);
}

// A browser's stream, presenting `cookie`: the request and the head of the answer read.
class EventStream {
 public:
  EventStream(const std::string& address, const std::string& cookie) {
    tcp::resolver resolver(io_);
    const std::size_t colon = address.rfind(':');
    asio::connect(socket_, resolver.resolve(address.substr(0, colon), address.substr(colon + 1)));
    asio::write(socket_, asio::buffer("GET /events HTTP/1.1\r\nHost: " + address +
                                      "\r\nCookie: " + cookie + "\r\n\r\n"));
    head = readUntil("\n\n");
  }

  // What came up to and with `end`, or up to the end of the connection.
  std::string readUntil(const std::string& end) {
    boost::system::error_code ec;  // an answer that ends the connection is read whole
    const std::size_t size = asio::read_until(socket_, asio::dynamic_buffer(buffer_), end, ec);
    std::string text = buffer_.substr(0, ec ? buffer_.size() : size);
    buffer_.erase(0, text.size());
    return text;
  }

  std::string head;

 private:
  asio::io_context io_;
  tcp::socket socket_{io_};
  std::string buffer_;
};

TEST_F(ConsoleTest, AChangeIsStreamedAsOneEventNamingWhatChanged) {
  EventStream stream(cloud_.server().admin_address(), cookie());
  EXPECT_NE(stream.head.find("Content-Type: text/event-stream"), std::string::npos) << stream.head;
  ASSERT_EQ(cloud_.Admin("POST", "/users", R"({"tenant":"t1","username":"alice"})").status, 201u);
  EXPECT_EQ(stream.readUntil("\n\n"), "event: changed\ndata: [\"users\"]\n\n");
  ASSERT_EQ(
      cloud_
          .Admin("POST", "/commands", R"({"tenant":"t1","type":"batch","script":"x","timeout":5})")
          .status,
      201u);
  EXPECT_EQ(stream.readUntil("\n\n"), "event: changed\ndata: [\"commands\"]\n\n");
}

TEST_F(ConsoleTest, StreamsAreBounded) {
  std::vector<std::unique_ptr<EventStream>> streams;
  for (int i = 0; i < 16; ++i) {
    streams.push_back(std::make_unique<EventStream>(cloud_.server().admin_address(), cookie()));
    ASSERT_NE(streams.back()->head.find("200 OK"), std::string::npos);
  }
  EXPECT_NE(EventStream(cloud_.server().admin_address(), cookie()).head.find("503"),
            std::string::npos);
  // A browser that goes frees its place.
  streams.pop_back();
  EXPECT_TRUE(corvqxia::testing::WaitUntil(
      [&] {
        return EventStream(cloud_.server().admin_address(), cookie()).head.find("200 OK") !=
               std::string::npos;
      },
      std::chrono::seconds(10)));
}

TEST(ConsoleTopicsTest, NameWhatEachChangeConcerns) {
  EXPECT_EQ(TopicsOfAdminRequest("GET", "/users", 200), 0u);
  EXPECT_EQ(TopicsOfAdminRequest("POST", "/users", 409), 0u);
  EXPECT_EQ(TopicsOfAdminRequest("PUT", "/devices/d/status", 200), kTopicDevices);
  EXPECT_EQ(TopicsOfAdminRequest("POST", "/commands/c/start?x=1", 200), kTopicCommands);
  EXPECT_EQ(TopicsOfAdminRequest("POST", "/usersx", 200), 0u);
  EXPECT_EQ(TopicsOfDeviceMessage("log"), kTopicMessages | kTopicActivity);
  EXPECT_EQ(TopicsOfDeviceMessage("commandFinish"), kTopicMessages | kTopicCommands);
  EXPECT_EQ(TopicsOfDeviceMessage("systemStatus"), kTopicMessages | kTopicDevices);
  EXPECT_EQ(ChangedEvent(kTopicUsers | kTopicMessages),
            "event: changed\ndata: [\"users\",\"messages\"]\n\n");
}

}  // namespace
}  // namespace corvqxia::tools::cloud
