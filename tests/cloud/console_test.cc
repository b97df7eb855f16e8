// The console on the administration address: its files, the Host and Origin rules that keep other
// web pages out, the stream of change events and device messages with their secrets masked.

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

namespace corvqxia::tools::cloud {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using testing::HttpAnswer;
using testing::HttpRequest;
using testing::RunningCloud;

constexpr char kDevice[] = "device-1";

std::string PortOf(const std::string& address) { return address.substr(address.rfind(':') + 1); }

class ConsoleTest : public ::testing::Test {
 protected:
  HttpAnswer request(const std::string& method, const std::string& target,
                     const std::map<std::string, std::string>& headers,
                     const std::string& body = "") {
    return HttpRequest(cloud_.server().admin_address(), method, target, body, headers);
  }
  std::string port() { return PortOf(cloud_.server().admin_address()); }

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
    const HttpAnswer answer = request(c.method, "/users", c.headers, body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
  }
  // Nothing refused was done.
  EXPECT_EQ(cloud_.Admin("GET", "/users").Json().as_array().size(), 3u);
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

// A browser's stream: the request and the head of the answer read.
class EventStream {
 public:
  explicit EventStream(const std::string& address) {
    tcp::resolver resolver(io_);
    const std::size_t colon = address.rfind(':');
    asio::connect(socket_, resolver.resolve(address.substr(0, colon), address.substr(colon + 1)));
    asio::write(socket_, asio::buffer("GET /events HTTP/1.1\r\nHost: " + address + "\r\n\r\n"));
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
  EventStream stream(cloud_.server().admin_address());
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
    streams.push_back(std::make_unique<EventStream>(cloud_.server().admin_address()));
    ASSERT_NE(streams.back()->head.find("200 OK"), std::string::npos);
  }
  EXPECT_NE(EventStream(cloud_.server().admin_address()).head.find("503"), std::string::npos);
  // A browser that goes frees its place.
  streams.pop_back();
  EXPECT_TRUE(corvqxia::testing::WaitUntil(
      [&] {
        return EventStream(cloud_.server().admin_address()).head.find("200 OK") !=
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
