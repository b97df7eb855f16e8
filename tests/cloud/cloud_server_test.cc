#include "tools/cloud/cloud_server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "lib/platform/file.h"
#include "lib/protocol/command.h"
#include "lib/protocol/device.h"
#include "lib/protocol/message.h"
#include "lib/protocol/tenant.h"
#include "lib/protocol/user.h"
#include "lib/websocket/connection.h"
#include "tests/cloud/cloud_harness.h"
#include "tests/fixtures/test_keys.h"
#include "tests/support/salt_bytes.h"
#include "tools/cloud/admin_api.h"
#include "tools/user_password/user_password.h"
#include "tools/wss_server/rsa_public_key.h"

namespace corvqxia::tools::cloud {
namespace {

using namespace std::chrono_literals;
using corvqxia::testing::SaltBytes;
using fixtures::GenerateTestRsaKey;
using fixtures::SharedTestRsaKey;
using fixtures::TestRsaKey;
using testing::RunningCloud;

constexpr char kTenant[] = "t1";
constexpr char kDevice[] = "device-1";
constexpr char kMetaKey[] = "encrypted-master-key";
constexpr char kStatusRequest[] = R"({"channel":"deviceStatus","data":{}})";

// Generous bound for waits that normally end in milliseconds; reaching it is a failure.
constexpr auto kPatience = 10s;

std::string EnrolmentJson(const std::string& tenant, const std::string& device,
                          const std::string& public_key_pem,
                          const std::string& meta_key = kMetaKey) {
  return *EncodeJson(EnrolmentRecord{tenant, device, public_key_pem, meta_key});
}

template <typename Predicate>
bool Eventually(Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Adds a user through the administration interface and gives its identifier.
std::string AddUser(const RunningCloud& cloud, const std::string& body) {
  const testing::HttpAnswer answer = cloud.Admin("POST", "/users", body);
  EXPECT_EQ(answer.status, 201u) << body << ": " << answer.body;
  CloudUser user;
  EXPECT_TRUE(DecodeJson(answer.body, user).ok()) << answer.body;
  return user.UserID;
}

class CloudServerTest : public ::testing::Test {
 protected:
  CloudServerTest() {
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
      unsetenv(name);
    }
    setenv("SSL_CERT_FILE", cloud_.server().ca_file().c_str(), 1);
  }

  void Register(const std::string& tenant = kTenant, const std::string& device = kDevice,
                const TestRsaKey& key = SharedTestRsaKey()) {
    const testing::HttpAnswer answer =
        cloud_.Admin("POST", "/devices", EnrolmentJson(tenant, device, key.public_key_pem));
    ASSERT_EQ(answer.status, 201u) << answer.body;
  }

  Result<std::shared_ptr<websocket::ConnectionInterface>> Connect(
      const std::string& tenant = kTenant, const std::string& device = kDevice,
      const TestRsaKey& key = SharedTestRsaKey()) {
    return websocket::GetConnection(device, tenant, cloud_.Domain(), key.private_key);
  }

  // Connects the registered device and waits until the cloud counts it as connected.
  std::shared_ptr<websocket::ConnectionInterface> ConnectDevice(
      const std::string& tenant = kTenant, const std::string& device = kDevice,
      const TestRsaKey& key = SharedTestRsaKey()) {
    auto connection = Connect(tenant, device, key);
    EXPECT_TRUE(connection.ok()) << connection.error().Message();
    if (!connection.ok()) return nullptr;
    EXPECT_TRUE(Eventually(
        [&] { return DeviceJson(device).find("\"connected\":true") != std::string::npos; }));
    return *connection;
  }

  std::string DeviceJson(const std::string& device = kDevice) {
    return cloud_.Admin("GET", "/devices/" + device).body;
  }

  // Sends a channel message and reads the next message from the cloud.
  static protocol::Message Exchange(websocket::ConnectionInterface& connection,
                                    const std::string& envelope) {
    EXPECT_TRUE(connection.WriteMessage(websocket::MessageType::kText, envelope).ok());
    return Read(connection);
  }

  // Sends `envelope`, then a status request, and gives what the cloud sent before the status
  // answer: its answer and the events it pushed, nothing when it did not answer.
  static std::vector<protocol::Message> Ask(websocket::ConnectionInterface& connection,
                                            const std::string& envelope) {
    EXPECT_TRUE(connection.WriteMessage(websocket::MessageType::kText, envelope).ok());
    return Pushed(connection);
  }

  // Sends a status request and gives what the cloud sent before its answer: what it pushed since
  // the last message read (the cloud sends in order, on one thread).
  static std::vector<protocol::Message> Pushed(websocket::ConnectionInterface& connection) {
    EXPECT_TRUE(connection.WriteMessage(websocket::MessageType::kText, kStatusRequest).ok());
    std::vector<protocol::Message> sent;
    for (protocol::Message message = Read(connection); message.Channel != "deviceStatus";
         message = Read(connection)) {
      if (message.Channel.empty()) break;  // the connection failed
      sent.push_back(std::move(message));
    }
    return sent;
  }

  // The one answer to `envelope`, decoded as `Answer`.
  template <typename Answer>
  static Answer AskOne(websocket::ConnectionInterface& connection, const std::string& envelope) {
    const std::vector<protocol::Message> sent = Ask(connection, envelope);
    Answer answer;
    EXPECT_EQ(sent.size(), 1u) << envelope;
    if (sent.size() != 1) return answer;
    protocol::Message request;
    EXPECT_TRUE(protocol::DecodeJson(envelope, request).ok());
    EXPECT_EQ(sent[0].Channel, request.Channel);
    EXPECT_TRUE(protocol::DecodeJson(sent[0].Data.bytes, answer).ok()) << sent[0].Data.bytes;
    return answer;
  }

  static protocol::Message Read(websocket::ConnectionInterface& connection) {
    const Result<websocket::WsMessage> read = connection.ReadMessage();
    protocol::Message message;
    EXPECT_TRUE(read.ok()) << read.error().Message();
    if (read.ok()) {
      EXPECT_TRUE(protocol::DecodeJson(read->data, message).ok()) << read->data;
    }
    return message;
  }

  corvqxia::testing::TempMachineRoot machine_;
  RunningCloud cloud_{machine_.root() + "/cloud"};
};

TEST_F(CloudServerTest, AcceptsTheRegisteredDeviceAndAnswersTheInitialExchange) {
  Register();
  const auto connection = ConnectDevice();
  ASSERT_TRUE(connection);

  const protocol::Message meta_key =
      Exchange(*connection, R"({"channel":"deviceMetaKey","data":{}})");
  EXPECT_EQ(meta_key.Channel, "deviceMetaKey");
  EXPECT_EQ(meta_key.Data.bytes, R"({"key":"encrypted-master-key"})");
  const protocol::Message status = Exchange(*connection, R"({"channel":"deviceStatus","data":{}})");
  EXPECT_EQ(status.Channel, "deviceStatus");
  EXPECT_EQ(status.Data.bytes, R"({"status":"staged"})");

  const testing::HttpAnswer messages = cloud_.Admin("GET", "/devices/device-1/messages");
  EXPECT_EQ(messages.status, 200u);
  EXPECT_NE(messages.body.find(R"("channel":"deviceMetaKey","data":{}})"), std::string::npos)
      << messages.body;
  EXPECT_NE(messages.body.find(R"("channel":"deviceStatus","data":{}})"), std::string::npos)
      << messages.body;
  // One line per message in and out; the master key never reaches the log.
  EXPECT_TRUE(cloud_.Logged("device-1 <<< [deviceStatus] {}"));
  EXPECT_TRUE(cloud_.Logged(R"(device-1 >>> [deviceStatus] {"status":"staged"})"));
  EXPECT_TRUE(cloud_.Logged("device-1 >>> [deviceMetaKey]"));
  EXPECT_FALSE(cloud_.Logged(kMetaKey));
}

TEST_F(CloudServerTest, RefusesDevicesThatDoNotProveWhoTheyAreWith403) {
  const TestRsaKey other_key = GenerateTestRsaKey(1024);
  Register();
  Register(kTenant, "rejected-device");
  ASSERT_EQ(cloud_.Admin("POST", "/devices/rejected-device/reject").status, 200u);
  struct Case {
    const char* name;
    std::string tenant;
    std::string device;
    const TestRsaKey* key;
  };
  const Case cases[] = {
      {"bad signature", kTenant, kDevice, &other_key},
      {"unknown device", kTenant, "device-2", &SharedTestRsaKey()},
      {"wrong tenant", "t2", kDevice, &SharedTestRsaKey()},
      {"rejected device", kTenant, "rejected-device", &SharedTestRsaKey()},
  };
  for (const Case& c : cases) {
    const auto connection = Connect(c.tenant, c.device, *c.key);
    ASSERT_FALSE(connection.ok()) << c.name;
    EXPECT_TRUE(connection.error().Is(websocket::ErrServerRejected()))
        << c.name << ": " << connection.error().Message();
  }
  EXPECT_TRUE(Connect().ok());  // the registered device with its own key still gets in
}

TEST_F(CloudServerTest, RefusesMalformedOpeningRequests) {
  Register();
  const std::string info = "eyJ0ZW5hbnQiOiJ0MSIsInJvbGUiOiJkZXZpY2UiLCJ1dWlkIjoiZGV2aWNlLTEifQ==";
  const std::string upgrade =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  struct Case {
    const char* name;
    std::string request;
    unsigned status;
  };
  const Case cases[] = {
      {"no headers of its own", "GET /ws/v1/websocket HTTP/1.1\r\nHost: x\r\n" + upgrade + "\r\n",
       403},
      {"client information not Base64",
       "GET /ws/v1/websocket HTTP/1.1\r\nHost: x\r\n" + upgrade +
           "X-QX-User-Info: %%%\r\nX-QX-Signature: AAAA\r\n\r\n",
       403},
      {"client information not JSON",
       "GET /ws/v1/websocket HTTP/1.1\r\nHost: x\r\n" + upgrade +
           "X-QX-User-Info: bm90IGpzb24=\r\nX-QX-Signature: AAAA\r\n\r\n",
       403},
      {"signature not Base64",
       "GET /ws/v1/websocket HTTP/1.1\r\nHost: x\r\n" + upgrade + "X-QX-User-Info: " + info +
           "\r\nX-QX-Signature: !!\r\n\r\n",
       403},
      {"signature of garbage",
       "GET /ws/v1/websocket HTTP/1.1\r\nHost: x\r\n" + upgrade + "X-QX-User-Info: " + info +
           "\r\nX-QX-Signature: AAAA\r\n\r\n",
       403},
      {"not an upgrade",
       "GET /ws/v1/websocket HTTP/1.1\r\nHost: x\r\nX-QX-User-Info: " + info + "\r\n\r\n", 403},
      {"another path", "GET /other HTTP/1.1\r\nHost: x\r\n" + upgrade + "\r\n", 404},
      {"not HTTP", "\x01\x02garbage\r\n\r\n", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::RawTlsRequest(cloud_.server().listen_address(), cloud_.server().ca_file(),
                                     c.request),
              c.status)
        << c.name;
  }
  EXPECT_TRUE(Connect().ok());  // still serving
}

TEST_F(CloudServerTest, GarbageOnTheSocketIsLoggedAndDropped) {
  Register();
  const auto connection = ConnectDevice();
  ASSERT_TRUE(connection);
  for (const char* garbage : {"not json", "{\"channel\":", "[1,2]", "{\"channel\":5}"}) {
    ASSERT_TRUE(connection->WriteMessage(websocket::MessageType::kText, garbage).ok());
  }
  ASSERT_TRUE(
      connection->WriteMessage(websocket::MessageType::kBinary, std::string("\x00\xff", 2)).ok());
  const protocol::Message status = Exchange(*connection, R"({"channel":"deviceStatus","data":{}})");
  EXPECT_EQ(status.Data.bytes, R"({"status":"staged"})");
  EXPECT_TRUE(cloud_.Logged("device-1 <<< dropped a message that is not a channel message"));
  EXPECT_TRUE(cloud_.Logged("device-1 <<< dropped a binary message of 2 bytes"));
  const testing::HttpAnswer messages = cloud_.Admin("GET", "/devices/device-1/messages");
  EXPECT_EQ(messages.body.find("not json"), std::string::npos);
}

TEST_F(CloudServerTest, StatusChangeNotifiesTheConnectedDeviceWhichThenFetchesIt) {
  Register();
  const auto connection = ConnectDevice();
  ASSERT_TRUE(connection);
  struct Case {
    std::string body;
    std::string notified;  // also the action the device receives; empty: none sent
    std::string status;
  };
  const Case cases[] = {
      {R"({"status":"updated"})", "approve", "updated"},
      {R"({"status":"restricted"})", "restrict", "restricted"},
      {R"({"status":"non-updated"})", "unrestrict", "non-updated"},
      {R"({"status":"staged","notify":"fullsync"})", "fullsync", "staged"},
      {R"({"status":"console-removed"})", "remove", "console-removed"},
  };
  for (const Case& c : cases) {
    const testing::HttpAnswer answer = cloud_.Admin("PUT", "/devices/device-1/status", c.body);
    EXPECT_EQ(answer.status, 200u) << c.body;
    EXPECT_NE(answer.body.find("\"status\":\"" + c.status + "\""), std::string::npos)
        << answer.body;
    EXPECT_NE(answer.body.find("\"notified\":\"" + c.notified + "\""), std::string::npos)
        << answer.body;
    const protocol::Message notify = Read(*connection);
    EXPECT_EQ(notify.Channel, "notifyDevice");
    EXPECT_EQ(notify.Data.bytes, "{\"action\":\"" + c.notified + "\"}");
    const protocol::Message status =
        Exchange(*connection, R"({"channel":"deviceStatus","data":{}})");
    EXPECT_EQ(status.Data.bytes, "{\"status\":\"" + c.status + "\"}");
  }
  // Told to send nothing, the cloud sends nothing: the next message is the status answer.
  ASSERT_EQ(
      cloud_.Admin("PUT", "/devices/device-1/status", R"({"status":"updated","notify":""})").status,
      200u);
  EXPECT_EQ(Exchange(*connection, R"({"channel":"deviceStatus","data":{}})").Channel,
            "deviceStatus");
}

TEST_F(CloudServerTest, RejectionDropsTheConnectionAndRefusesTheNextOne) {
  Register();
  const auto connection = ConnectDevice();
  ASSERT_TRUE(connection);
  const testing::HttpAnswer answer = cloud_.Admin("POST", "/devices/device-1/reject");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_NE(answer.body.find("\"rejected\":true"), std::string::npos) << answer.body;
  EXPECT_FALSE(connection->ReadMessage().ok());
  const auto again = Connect();
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().Is(websocket::ErrServerRejected()));
  // Registered anew, the device is accepted again.
  Register();
  EXPECT_TRUE(Connect().ok());
}

TEST_F(CloudServerTest, PushSendsAnyChannelMessageToTheConnectedDevice) {
  Register();
  EXPECT_EQ(
      cloud_.Admin("POST", "/devices/device-1/push", R"({"channel":"error","data":{"code":3}})")
          .status,
      409u);  // not connected yet
  const auto connection = ConnectDevice();
  ASSERT_TRUE(connection);
  const testing::HttpAnswer answer = cloud_.Admin(
      "POST", "/devices/device-1/push", R"({"channel":"tenantPublicKey","data":{"key":"k<1>"}})");
  EXPECT_EQ(answer.status, 200u) << answer.body;
  const protocol::Message pushed = Read(*connection);
  EXPECT_EQ(pushed.Channel, "tenantPublicKey");
  EXPECT_EQ(pushed.Data.bytes, R"({"key":"k<1>"})");
  EXPECT_TRUE(cloud_.Logged(R"(device-1 >>> [tenantPublicKey] {"key":"k<1>"})"));
}

TEST_F(CloudServerTest, AdministrationListsDevicesAndFiltersMessages) {
  Register();
  Register("t2", "device-2", GenerateTestRsaKey(1024));
  const auto connection = ConnectDevice();
  ASSERT_TRUE(connection);
  ASSERT_TRUE(connection
                  ->WriteMessage(websocket::MessageType::kText,
                                 R"({"channel":"systemInfo","data":{"os":"x"}})")
                  .ok());
  ASSERT_EQ(Exchange(*connection, R"({"channel":"deviceStatus","data":{}})").Channel,
            "deviceStatus");

  EXPECT_EQ(cloud_.Admin("GET", "/devices").body,
            R"([{"tenant":"t1","device_uuid":"device-1","status":"staged","rejected":false,)"
            R"("connected":true},{"tenant":"t2","device_uuid":"device-2","status":"staged",)"
            R"("rejected":false,"connected":false}])");
  const testing::HttpAnswer filtered =
      cloud_.Admin("GET", "/devices/device-1/messages?channel=systemInfo");
  EXPECT_EQ(filtered.status, 200u);
  EXPECT_NE(filtered.body.find(R"("channel":"systemInfo","data":{"os":"x"}})"), std::string::npos)
      << filtered.body;
  EXPECT_EQ(filtered.body.find("deviceStatus"), std::string::npos) << filtered.body;
}

TEST_F(CloudServerTest, AdministrationRefusesBadRequests) {
  Register();
  AddUser(cloud_, R"({"tenant":"t1","id":"u-1","username":"alice"})");
  AddUser(cloud_, R"({"tenant":"t1","id":"u-2","username":"bob"})");
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    unsigned status;
  };
  const Case cases[] = {
      {"POST", "/devices", "not json", 400},
      {"POST", "/devices", R"({"tenant":"t1","device_uuid":"d","public_key":"nope"})", 400},
      {"POST", "/devices", R"({"device_uuid":"d"})", 400},
      {"PUT", "/devices/device-1/status", R"({"notify":"approve"})", 400},
      {"POST", "/devices/device-1/push", R"({"data":{}})", 400},
      {"GET", "/devices/nobody", "", 404},
      {"PUT", "/devices/nobody/status", R"({"status":"updated"})", 404},
      {"POST", "/devices/nobody/reject", "", 404},
      {"GET", "/devices/nobody/messages", "", 404},
      {"GET", "/elsewhere", "", 404},
      {"GET", "/devices/device-1/unknown", "", 404},
      {"DELETE", "/devices", "", 405},
      {"GET", "/devices/device-1/reject", "", 405},
      {"POST", "/users", "not json", 400},
      {"POST", "/users", R"({"username":"x"})", 400},
      {"POST", "/users", R"({"tenant":"t1"})", 400},
      {"POST", "/users", R"({"tenant":"t1","username":""})", 400},
      {"POST", "/users", R"({"tenant":"t1","username":"x","userStatus":"Gone"})", 400},
      {"POST", "/users", R"({"tenant":"t1","username":"x","privilege":"root"})", 400},
      {"POST", "/users", R"({"tenant":"t1","username":"x","password":""})", 400},
      {"POST", "/users", R"({"tenant":"t1","username":"x","uid":"7"})", 400},
      {"POST", "/users", R"({"tenant":"t1","id":"u-1","username":"x"})", 409},
      {"POST", "/users", R"({"tenant":"t1","username":"ALICE"})", 409},
      {"PATCH", "/users/u-1", "{}", 400},
      {"PATCH", "/users/u-1", R"({"tenant":"t2"})", 400},
      {"PATCH", "/users/u-1", R"({"id":"u-9"})", 400},
      {"PATCH", "/users/u-1", R"({"privilege":"root"})", 400},
      {"PATCH", "/users/u-1", R"({"username":"Bob"})", 409},
      {"PATCH", "/users/nobody", R"({"username":"z"})", 404},
      {"DELETE", "/users/nobody", "", 404},
      {"GET", "/users/nobody", "", 404},
      {"PUT", "/users", "", 405},
      {"POST", "/users/u-1", "", 405},
      {"GET", "/users/u-1/more", "", 404},
      {"POST", "/tenants/t1/userChangedEvent", "{}", 400},
      {"POST", "/tenants/t1/licenseChanged", R"({"assigned_list":"u-1"})", 400},
      {"POST", "/tenants/t1/elseChanged", "{}", 404},
      {"POST", "/tenants/nobody/groupChangedEvent", "{}", 404},
      {"GET", "/tenants/t1/groupChangedEvent", "", 405},
      {"PUT", "/tenants/t1/passwordPolicy", "not json", 400},
      {"PUT", "/tenants/t1/passwordPolicy", R"({"minPasswordLen":-1,"passwordPolicy":0})", 400},
      {"PUT", "/tenants/t1/passwordPolicy", R"({"minPasswordLen":8,"passwordPolicy":-2})", 400},
      {"POST", "/tenants/t1/passwordPolicy", "{}", 405},
      {"GET", "/users/nobody/otp", "", 404},
      {"GET", "/users/u-1/otp", "", 404},  // none made yet: reading makes none
      {"POST", "/users/nobody/otp", "", 404},
      {"PUT", "/users/u-1/otp", "", 405},
  };
  for (const Case& c : cases) {
    const testing::HttpAnswer answer = cloud_.Admin(c.method, c.target, c.body);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target << " " << c.body;
    EXPECT_TRUE(answer.body.starts_with("{\"error\":")) << answer.body;
  }
  // No refused user change or policy was kept.
  EXPECT_EQ(cloud_.Admin("GET", "/tenants/t1/passwordPolicy").body,
            R"({"minPasswordLen":8,"passwordPolicy":0})");
  EXPECT_EQ(cloud_.server().users().List("").size(), 2u);
  EXPECT_EQ(cloud_.server().users().Find("u-1")->Version, 1);
  EXPECT_EQ(cloud_.server().users().Find("u-1")->OTP, "");
}

TEST_F(CloudServerTest, UsersAreAddedChangedListedAndRemoved) {
  const testing::HttpAnswer added = cloud_.Admin(
      "POST", "/users",
      R"({"tenant":"t1","id":"u-1","username":"alice","displayName":"Alice","password":"pw-1"})");
  ASSERT_EQ(added.status, 201u) << added.body;
  EXPECT_EQ(added.body,
            R"({"tenant":"t1","id":"u-1","username":"alice","displayName":"Alice",)"
            R"("userStatus":"Active","privilege":"general","uid":0,"gid":0,"license":true,)"
            R"("forbidden":false,"version":1,"hashType":"pbkdf2-sha256",)"
            R"("hashMeta":"{\"iterations\":1000}"})");
  const CloudUser first = *cloud_.server().users().Find("u-1");
  EXPECT_EQ(first.SrpSalt.size(), 32u);
  const user_password::PasswordRecord expected = *user_password::MakePasswordRecord(
      "u-1", "pw-1", SaltBytes(first.SrpSalt), user_password::kMinIterations);
  EXPECT_EQ(first.SrpVerifier, expected.SrpVerifier);

  struct Case {
    std::string change;
    std::string shown;  // a fragment of the answer
  };
  const Case cases[] = {
      {R"({"username":"alice2"})", R"("username":"alice2")"},
      {R"({"userStatus":"Disabled"})", R"("userStatus":"Disabled")"},
      {R"({"privilege":"administrator"})", R"("privilege":"administrator")"},
      {R"({"displayName":"Alice B"})", R"("displayName":"Alice B")"},
      {R"({"license":false,"forbidden":true})", R"("license":false,"forbidden":true)"},
      {R"({"uid":1001,"gid":1002})", R"("uid":1001,"gid":1002)"},
      {R"({"password":"pw-2"})", R"("hashType":"pbkdf2-sha256")"},
  };
  std::int64_t version = 1;
  for (const Case& c : cases) {
    const testing::HttpAnswer changed = cloud_.Admin("PATCH", "/users/u-1", c.change);
    EXPECT_EQ(changed.status, 200u) << c.change << ": " << changed.body;
    EXPECT_NE(changed.body.find(c.shown), std::string::npos) << changed.body;
    EXPECT_NE(changed.body.find("\"version\":" + std::to_string(++version)), std::string::npos)
        << changed.body;
  }
  const CloudUser last = *cloud_.server().users().Find("u-1");
  EXPECT_NE(last.SrpSalt, first.SrpSalt);
  EXPECT_EQ(last.SrpVerifier,
            user_password::MakePasswordRecord("u-1", "pw-2", SaltBytes(last.SrpSalt),
                                              user_password::kMinIterations)
                ->SrpVerifier);

  const std::string other = AddUser(cloud_, R"({"tenant":"t2","username":"bob"})");
  EXPECT_EQ(other.size(), 36u);  // a UUID when no id is given
  EXPECT_EQ(cloud_.Admin("GET", "/users?tenant=t2").body.find("alice2"), std::string::npos);
  EXPECT_NE(cloud_.Admin("GET", "/users").body.find("alice2"), std::string::npos);
  EXPECT_EQ(cloud_.Admin("DELETE", "/users/u-1").status, 200u);
  EXPECT_EQ(cloud_.Admin("GET", "/users/u-1").status, 404u);
  EXPECT_EQ(cloud_.Admin("GET", "/users").body.find("alice2"), std::string::npos);
  // Neither the passwords nor what they became reach the log.
  for (const std::string& secret :
       {std::string("pw-1"), std::string("pw-2"), first.SrpVerifier, first.SrpSalt}) {
    EXPECT_FALSE(cloud_.Logged(secret)) << secret;
  }
  EXPECT_TRUE(cloud_.Logged("admin: changed password of user u-1 (alice2), now version 8"));
}

TEST_F(CloudServerTest, AnswersUserRequestsByIdAndByUsername) {
  Register();
  AddUser(cloud_, R"({"tenant":"t1","id":"u-a","username":"Alice","password":"pw","uid":7})");
  AddUser(cloud_, R"({"tenant":"t1","id":"u-b","username":"bob","forbidden":true})");
  AddUser(cloud_, R"({"tenant":"t1","id":"u-c","username":"carol","license":false})");
  AddUser(cloud_, R"({"tenant":"t2","id":"u-d","username":"dave"})");
  const auto connection = ConnectDevice();
  ASSERT_TRUE(connection);

  struct Case {
    std::string request;
    std::vector<std::string> users;  // identifiers
    std::vector<std::string> forbidden;
    std::vector<std::string> not_found;
  };
  const Case cases[] = {
      {R"({"users":[{"id":"u-a","version":1},{"id":"u-b","version":0},{"id":"u-c","version":0},)"
       R"({"id":"u-d","version":0},{"id":"nobody","version":0}],"idType":"ID"})",
       {"u-a", "u-c"},
       {"u-b"},
       {"u-d", "nobody"}},
      {R"({"users":[{"id":"ALICE","version":0},{"id":"Bob","version":0},{"id":"dave","version":0}],)"
       R"("idType":"Username"})",
       {"u-a"},
       {"Bob"},
       {"dave"}},
      {R"({"users":null,"idType":"ID"})", {}, {}, {}},
  };
  for (const Case& c : cases) {
    const protocol::Message reply =
        Exchange(*connection, R"({"channel":"user","data":)" + c.request + "}");
    EXPECT_EQ(reply.Channel, "user");
    protocol::UserInfos answer;
    ASSERT_TRUE(DecodeJson(reply.Data.bytes, answer).ok()) << reply.Data.bytes;
    std::vector<std::string> users;
    for (const protocol::UserInfo& user :
         answer.Users.value_or(std::vector<protocol::UserInfo>())) {
      users.push_back(user.UserID);
    }
    EXPECT_EQ(users, c.users) << c.request;
    EXPECT_EQ(answer.Forbidden, c.forbidden) << c.request;
    EXPECT_EQ(answer.NotFound, c.not_found) << c.request;
  }

  const protocol::Message reply =
      Exchange(*connection,
               R"({"channel":"user","data":{"users":[{"id":"u-a","version":0}],"idType":"ID"}})");
  protocol::UserInfos answer;
  ASSERT_TRUE(DecodeJson(reply.Data.bytes, answer).ok());
  ASSERT_EQ(answer.Users->size(), 1u);
  const protocol::UserInfo& alice = answer.Users->front();
  const CloudUser stored = *cloud_.server().users().Find("u-a");
  EXPECT_EQ(alice, static_cast<const protocol::UserInfo&>(stored));
  EXPECT_EQ(alice.Username, "Alice");
  EXPECT_EQ(alice.UID, 7);
  EXPECT_TRUE(alice.License);
  EXPECT_EQ(answer.IdType, "ID");
  // The answer's log line masks the password fields as the agent's own log does.
  EXPECT_FALSE(cloud_.Logged(stored.SrpVerifier));
  EXPECT_FALSE(cloud_.Logged(stored.SrpSalt));
  EXPECT_TRUE(cloud_.Logged(R"("srpVerifier":"******")"));

  // A request of another kind gets no answer: the next message is the status answer.
  ASSERT_TRUE(connection
                  ->WriteMessage(websocket::MessageType::kText,
                                 R"({"channel":"user","data":{"users":[],"idType":"Email"}})")
                  .ok());
  EXPECT_EQ(Exchange(*connection, R"({"channel":"deviceStatus","data":{}})").Channel,
            "deviceStatus");
}

TEST_F(CloudServerTest, PushesUserGroupAndLicenceEventsToTheTenantsConnectedDevices) {
  Register();
  Register(kTenant, "device-2", GenerateTestRsaKey(1024));  // registered, never connected
  AddUser(cloud_, R"({"tenant":"t1","id":"u-a","username":"alice"})");
  ASSERT_EQ(cloud_.Admin("PATCH", "/users/u-a", R"({"displayName":"A"})").status, 200u);
  const auto connection = ConnectDevice();
  ASSERT_TRUE(connection);
  struct Case {
    std::string target;
    std::string body;
    std::string data;  // what the device receives
  };
  const Case cases[] = {
      {"/tenants/t1/userChangedEvent", R"({"id":"u-a","event":"updated"})",
       R"({"id":"u-a","username":"alice","event":"updated","meta":"","version":2})"},
      {"/tenants/t1/userChangedEvent", R"({"id":"u-gone","username":"zed","event":"deleted"})",
       R"({"id":"u-gone","username":"zed","event":"deleted","meta":"","version":0})"},
      {"/tenants/t1/groupChangedEvent", "", R"({"event":"","meta":"","version":0})"},
      {"/tenants/t1/licenseChanged", R"({"assigned_list":["u-a"]})",
       R"({"assigned_list":["u-a"],"unassigned_list":null})"},
  };
  for (const Case& c : cases) {
    const testing::HttpAnswer answer = cloud_.Admin("POST", c.target, c.body);
    EXPECT_EQ(answer.status, 200u) << c.target << ": " << answer.body;
    EXPECT_EQ(answer.body, R"({"devices":["device-1"]})");
    const protocol::Message pushed = Read(*connection);
    EXPECT_EQ("/tenants/t1/" + pushed.Channel, c.target);
    EXPECT_EQ(pushed.Data.bytes, c.data);
  }
}

// The envelope of a device's password request for `user_id`: an activation with `otp`, or a reset
// with `old_verifier` (JSON values), setting the salt and verifier `salt` and `verifier`.
std::string ResetRequest(const std::string& user_id, const std::string& salt,
                         const std::string& verifier, const std::string& otp,
                         const std::string& old_verifier = R"("")") {
  return R"({"channel":"userResetPassword","data":{"userId":")" + user_id + R"(","srpVerifier":)" +
         verifier + R"(,"srpSalt":)" + salt +
         R"(,"encryptedAESKey":"enc-aes-key","encryptedNTPassword":{"sealed":"enc-nt"},)"
         R"("oldSrpVerifier":)" +
         old_verifier + (otp.empty() ? "" : R"(,"otp":")" + otp + "\"") + "}}";
}

std::string VerifyRequest(const std::string& user_id, const std::string& otp) {
  return R"({"channel":"userVerifyOTP","data":{"userId":")" + user_id + R"(","otp":")" + otp +
         "\"}}";
}

std::string ShownOTP(const RunningCloud& cloud, const std::string& method,
                     const std::string& user_id) {
  const testing::HttpAnswer answer = cloud.Admin(method, "/users/" + user_id + "/otp");
  EXPECT_EQ(answer.status, 200u) << answer.body;
  return answer.Json().at("otp").as_string().c_str();
}

TEST_F(CloudServerTest, AnswersTheTenantsPublicKeyAndPasswordPolicy) {
  const TestRsaKey other_device_key = GenerateTestRsaKey(1024);
  Register();
  Register("t2", "device-2", other_device_key);
  const auto connection = ConnectDevice();
  const auto other = ConnectDevice("t2", "device-2", other_device_key);
  ASSERT_TRUE(connection && other);
  constexpr char kKeyRequest[] = R"({"channel":"tenantPublicKey","data":{}})";
  constexpr char kPolicyRequest[] = R"({"channel":"tenantPasswordPolicy","data":{}})";

  const std::string key = AskOne<protocol::TenantKeyMessage>(*connection, kKeyRequest).PublicKey;
  EXPECT_TRUE(wss::RsaPublicKey::FromPem(key).ok()) << key;
  // Made once per tenant: asked again the same, another tenant's differs.
  EXPECT_EQ(AskOne<protocol::TenantKeyMessage>(*connection, kKeyRequest).PublicKey, key);
  const std::string other_key = AskOne<protocol::TenantKeyMessage>(*other, kKeyRequest).PublicKey;
  EXPECT_TRUE(wss::RsaPublicKey::FromPem(other_key).ok()) << other_key;
  EXPECT_NE(other_key, key);
  EXPECT_EQ(std::filesystem::status(machine_.root() + "/cloud/tenants.json").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  using Policy = protocol::TenantPasswordPolicyMessage;
  EXPECT_EQ(AskOne<Policy>(*connection, kPolicyRequest), (Policy{8, 0}));
  const testing::HttpAnswer set = cloud_.Admin("PUT", "/tenants/t1/passwordPolicy",
                                               R"({"minPasswordLen":12,"passwordPolicy":3})");
  EXPECT_EQ(set.status, 200u);
  EXPECT_EQ(set.body, R"({"minPasswordLen":12,"passwordPolicy":3})");
  EXPECT_EQ(AskOne<Policy>(*connection, kPolicyRequest), (Policy{12, 3}));
  EXPECT_EQ(AskOne<Policy>(*other, kPolicyRequest), (Policy{8, 0}));

  // A second cloud over the same state folder keeps both.
  RunningCloud restarted(machine_.root() + "/cloud");
  const auto again = websocket::GetConnection(kDevice, kTenant, restarted.Domain(),
                                              SharedTestRsaKey().private_key);
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_EQ(AskOne<protocol::TenantKeyMessage>(**again, kKeyRequest).PublicKey, key);
  EXPECT_EQ(AskOne<Policy>(**again, kPolicyRequest), (Policy{12, 3}));
  EXPECT_EQ(restarted.Admin("GET", "/tenants/t1/passwordPolicy").body,
            R"({"minPasswordLen":12,"passwordPolicy":3})");
}

TEST_F(CloudServerTest, OneTimePasswordsAreShownRenewedAndVerified) {
  Register();
  Register("t2", "device-2", GenerateTestRsaKey(1024));
  AddUser(cloud_,
          R"({"tenant":"t1","id":"u-a","username":"alice","userStatus":"PasswordPending"})");
  AddUser(cloud_, R"({"tenant":"t2","id":"u-t2","username":"tom"})");
  const auto connection = ConnectDevice();
  ASSERT_TRUE(connection);

  const std::string first = ShownOTP(cloud_, "POST", "u-a");
  EXPECT_EQ(first.size(), 8u);
  EXPECT_EQ(first.find_first_not_of("0123456789"), std::string::npos) << first;
  EXPECT_EQ(ShownOTP(cloud_, "GET", "u-a"), first);  // shown until renewed
  const std::string key =
      AskOne<protocol::TenantKeyMessage>(*connection, R"({"channel":"tenantPublicKey","data":{}})")
          .PublicKey;
  using Verified = protocol::UserVerifyOTPMessage;
  EXPECT_EQ(AskOne<Verified>(*connection, VerifyRequest("u-a", first)),
            (Verified{true, "u-a", key}));

  const std::string second = ShownOTP(cloud_, "POST", "u-a");
  EXPECT_NE(second, first);
  using Regenerated = protocol::UserRegenOTPMessage;
  EXPECT_EQ(AskOne<Regenerated>(
                *connection, R"({"channel":"userRegenOTP","data":{"userId":"u-a","lang":"de"}})"),
            (Regenerated{true, "u-a"}));
  const std::string third = ShownOTP(cloud_, "GET", "u-a");
  EXPECT_NE(third, second);
  EXPECT_EQ(AskOne<Verified>(*connection, VerifyRequest("u-a", third)),
            (Verified{true, "u-a", key}));

  const std::string other_tenants = ShownOTP(cloud_, "POST", "u-t2");
  struct Case {
    const char* name;
    std::string user_id;
    std::string otp;
  };
  const Case refused[] = {
      {"replaced", "u-a", first},
      {"renewed by the device", "u-a", second},
      {"wrong", "u-a", third == "00000000" ? "11111111" : "00000000"},
      {"a prefix", "u-a", third.substr(0, 7)},
      {"empty", "u-a", ""},
      {"unknown user", "nobody", third},
      {"another tenant's user", "u-t2", other_tenants},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(AskOne<Verified>(*connection, VerifyRequest(c.user_id, c.otp)),
              (Verified{false, c.user_id, ""}))
        << c.name;
  }
  for (const char* user_id : {"nobody", "u-t2"}) {
    EXPECT_EQ(AskOne<Regenerated>(*connection, R"({"channel":"userRegenOTP","data":{"userId":")" +
                                                   std::string(user_id) + "\"}}"),
              (Regenerated{false, user_id}));
  }
  EXPECT_EQ(ShownOTP(cloud_, "GET", "u-t2"), other_tenants);
  for (const std::string& otp : {first, second, third, other_tenants}) {
    EXPECT_FALSE(cloud_.Logged(otp)) << otp;
  }
  EXPECT_TRUE(cloud_.Logged(R"(device-1 <<< [userVerifyOTP] {"userId":"u-a","otp":"******"})"));
}

TEST_F(CloudServerTest, ADeviceSetsAPasswordAndTheTenantsDevicesAreTold) {
  const TestRsaKey sibling_key = GenerateTestRsaKey(1024);
  const TestRsaKey stranger_key = GenerateTestRsaKey(1024);
  Register();
  Register(kTenant, "device-2", sibling_key);
  Register("t2", "device-3", stranger_key);
  AddUser(cloud_,
          R"({"tenant":"t1","id":"u-a","username":"alice","userStatus":"PasswordPending"})");
  AddUser(cloud_, R"({"tenant":"t2","id":"u-t2","username":"tom","password":"pw"})");
  const auto connection = ConnectDevice();
  const auto sibling = ConnectDevice(kTenant, "device-2", sibling_key);
  const auto stranger = ConnectDevice("t2", "device-3", stranger_key);
  ASSERT_TRUE(connection && sibling && stranger);
  const std::string otp = ShownOTP(cloud_, "POST", "u-a");
  using Answer = protocol::UserResetPasswordMessage;

  // Activation with the one-time password: answered, then every device of the tenant is told.
  const std::vector<protocol::Message> activated =
      Ask(*connection, ResetRequest("u-a", R"("A1B2C3")", R"("0D0E0F")", otp));
  ASSERT_EQ(activated.size(), 2u);
  EXPECT_EQ(activated[0].Channel, "userResetPassword");
  EXPECT_EQ(activated[0].Data.bytes, R"({"success":true,"userId":"u-a"})");
  const std::string event =
      R"({"id":"u-a","username":"alice","event":"updated","meta":"","version":2})";
  EXPECT_EQ(activated[1].Channel, "userChangedEvent");
  EXPECT_EQ(activated[1].Data.bytes, event);
  const protocol::Message told = Read(*sibling);
  EXPECT_EQ(told.Channel, "userChangedEvent");
  EXPECT_EQ(told.Data.bytes, event);
  EXPECT_TRUE(Ask(*stranger, kStatusRequest).empty());

  // The device's next "user" answer has the new password fields.
  const protocol::UserInfos users = AskOne<protocol::UserInfos>(
      *connection,
      R"({"channel":"user","data":{"users":[{"id":"u-a","version":1}],"idType":"ID"}})");
  ASSERT_TRUE(users.Users && users.Users->size() == 1);
  const protocol::UserInfo& alice = users.Users->front();
  EXPECT_EQ(alice.SrpSalt, "A1B2C3");
  EXPECT_EQ(alice.SrpVerifier, "0D0E0F");
  EXPECT_EQ(alice.HashType, "pbkdf2-sha256");
  EXPECT_EQ(alice.HashMeta, R"({"iterations":1000})");
  EXPECT_EQ(alice.UserStatus, "Active");
  EXPECT_EQ(alice.Version, 2);
  // The encrypted key and Windows password are kept as the device sent them.
  const std::string stored =
      corvqxia::testing::ReadWholeFile(machine_.root() + "/cloud/users.json");
  EXPECT_NE(
      stored.find(R"("encryptedAESKey":"enc-aes-key","encryptedNTPassword":{"sealed":"enc-nt"})"),
      std::string::npos)
      << stored;

  // Refusals answer "success": false, change nothing and tell nobody.
  const std::string tom_verifier = cloud_.server().users().Find("u-t2")->SrpVerifier;
  struct Case {
    const char* name;
    std::string user_id;
    std::string salt;
    std::string verifier;
    std::string otp;
    std::string old_verifier;
  };
  const Case refused[] = {
      {"used one-time password", "u-a", R"("AB")", R"("CD")", otp, R"("")"},
      {"wrong previous verifier", "u-a", R"("AB")", R"("CD")", "", R"("0D0E0E")"},
      {"previous verifier in lower case", "u-a", R"("AB")", R"("CD")", "", R"("0d0e0f")"},
      {"neither proof", "u-a", R"("AB")", R"("CD")", "", R"("")"},
      {"salt not hexadecimal", "u-a", R"("XY")", R"("CD")", "", R"("0D0E0F")"},
      {"verifier not a string", "u-a", R"("AB")", "205", "", R"("0D0E0F")"},
      {"unknown user", "nobody", R"("AB")", R"("CD")", "", R"("0D0E0F")"},
      {"another tenant's user", "u-t2", R"("AB")", R"("CD")", "", "\"" + tom_verifier + "\""},
  };
  for (const Case& c : refused) {
    const std::vector<protocol::Message> sent =
        Ask(*connection, ResetRequest(c.user_id, c.salt, c.verifier, c.otp, c.old_verifier));
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].Data.bytes, *EncodeJson(Answer{false, c.user_id})) << c.name;
  }
  EXPECT_EQ(AskOne<protocol::UserVerifyOTPMessage>(*connection, VerifyRequest("u-a", otp)),
            (protocol::UserVerifyOTPMessage{false, "u-a", ""}));  // used up
  EXPECT_EQ(cloud_.server().users().Find("u-a")->Version, 2);
  EXPECT_EQ(cloud_.server().users().Find("u-a")->SrpVerifier, "0D0E0F");
  EXPECT_EQ(cloud_.server().users().Find("u-t2")->Version, 1);
  EXPECT_TRUE(Ask(*stranger, kStatusRequest).empty());

  // A reset with the previous verifier.
  const std::vector<protocol::Message> reset =
      Ask(*connection, ResetRequest("u-a", R"("BEEF")", R"("CAFE")", "", R"("0D0E0F")"));
  ASSERT_EQ(reset.size(), 2u);
  EXPECT_EQ(reset[0].Data.bytes, R"({"success":true,"userId":"u-a"})");
  EXPECT_EQ(reset[1].Data.bytes,
            R"({"id":"u-a","username":"alice","event":"updated","meta":"","version":3})");
  EXPECT_EQ(cloud_.server().users().Find("u-a")->SrpVerifier, "CAFE");

  // None of the secrets reaches the log.
  for (const std::string& secret :
       {otp, std::string("A1B2C3"), std::string("0D0E0F"), std::string("BEEF"), std::string("CAFE"),
        std::string("enc-aes-key"), std::string("enc-nt"), tom_verifier}) {
    EXPECT_FALSE(cloud_.Logged(secret)) << secret;
  }
}

// Adds a command through the administration interface.
void AddCommand(const RunningCloud& cloud, const std::string& body) {
  const testing::HttpAnswer answer = cloud.Admin("POST", "/commands", body);
  EXPECT_EQ(answer.status, 201u) << body << ": " << answer.body;
}

constexpr char kOnDemandCommand[] =
    R"({"tenant":"t1","id":"c-1","type":"powershell","script":"Write-Output 'hi'","timeout":30})";
constexpr char kSignInCommand[] =
    R"({"tenant":"t1","id":"c-2","type":"batch","script":"echo %USERNAME%","timeout":5,)"
    R"("runOn":"eventTrigger","trigger":"signin","runAs":"system","logSizeLimit":4096})";

TEST_F(CloudServerTest, AdministrationRefusesBadCommands) {
  Register();
  Register("t2", "device-2", GenerateTestRsaKey(1024));
  AddCommand(cloud_, kOnDemandCommand);
  // A valid new command of tenant t1 with the fields `more` added or replaced.
  const auto valid = [](const std::string& more) {
    return R"({"tenant":"t1","type":"batch","script":"x","timeout":5,)" + more;
  };
  struct Case {
    const char* method;
    const char* target;
    std::string body;
    unsigned status;
  };
  const Case cases[] = {
      {"POST", "/commands", "not json", 400},
      {"POST", "/commands", R"({"type":"batch","script":"x","timeout":5})", 400},
      {"POST", "/commands", R"({"tenant":"t1","type":"bash","script":"x","timeout":5})", 400},
      {"POST", "/commands", R"({"tenant":"t1","script":"x","timeout":5})", 400},
      {"POST", "/commands", R"({"tenant":"t1","type":"batch","script":"","timeout":5})", 400},
      {"POST", "/commands", R"({"tenant":"t1","type":"batch","timeout":5})", 400},
      {"POST", "/commands", R"({"tenant":"t1","type":"batch","script":"x","timeout":0})", 400},
      {"POST", "/commands", R"({"tenant":"t1","type":"batch","script":"x","timeout":-1})", 400},
      {"POST", "/commands", R"({"tenant":"t1","type":"batch","script":"x"})", 400},
      {"POST", "/commands", R"({"tenant":"t1","type":"batch","script":"x","timeout":"5"})", 400},
      {"POST", "/commands", valid(R"("logSizeLimit":-1})"), 400},
      {"POST", "/commands", valid(R"("runOn":"sometimes"})"), 400},
      {"POST", "/commands", valid(R"("runOn":"eventTrigger"})"), 400},
      {"POST", "/commands", valid(R"("runOn":"eventTrigger","trigger":"logoff"})"), 400},
      {"POST", "/commands", valid(R"("trigger":"signin"})"), 400},
      {"POST", "/commands", valid(R"("runOn":"schedule"})"), 400},
      {"POST", "/commands", valid(R"("runOn":"schedule","schedule":{"at":1}})"), 400},
      {"POST", "/commands",
       valid(R"("runOn":"schedule","schedule":{"at":99999999999999,"every":-1}})"), 400},
      {"POST", "/commands", valid(R"("schedule":{"at":99999999999999}})"), 400},
      {"POST", "/commands", R"({"tenant":"t1","id":"c-1","type":"batch","script":"x","timeout":5})",
       409},
      {"PATCH", "/commands/c-1", R"({"tenant":"t2"})", 400},
      {"PATCH", "/commands/c-1", R"({"id":"c-9"})", 400},
      {"PATCH", "/commands/c-1", R"({"timeout":0})", 400},
      {"PATCH", "/commands/c-1", R"({"type":"vbscript"})", 400},
      {"PATCH", "/commands/c-1", R"({"script":""})", 400},
      {"PATCH", "/commands/c-1", R"({"runOn":"eventTrigger","trigger":"lunch"})", 400},
      {"PATCH", "/commands/c-1", "{}", 400},
      {"PATCH", "/commands/c-1", R"({"timeout":30})", 400},  // nothing changes
      {"PATCH", "/commands/nobody", R"({"timeout":9})", 404},
      {"GET", "/commands/nobody", "", 404},
      {"DELETE", "/commands/nobody", "", 404},
      {"PUT", "/commands", "", 405},
      {"POST", "/commands/c-1", "", 405},
      {"GET", "/commands/c-1/start", "", 405},
      {"POST", "/commands/c-1/results", "", 405},
      {"POST", "/commands/c-1/pause", "", 404},
      {"POST", "/commands/nobody/start", "", 404},
      {"POST", "/commands/nobody/stop", "", 404},
      {"POST", "/commands/c-1/start", R"({"devices":["nobody"]})", 404},
      {"POST", "/commands/c-1/start", R"({"devices":["device-2"]})", 400},
      {"POST", "/commands/c-1/stop", "not json", 400},
  };
  for (const Case& c : cases) {
    const testing::HttpAnswer answer = cloud_.Admin(c.method, c.target, c.body);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target << " " << c.body;
    EXPECT_TRUE(answer.body.starts_with("{\"error\":")) << answer.body;
  }
  // Nothing refused was kept.
  EXPECT_EQ(cloud_.Admin("GET", "/commands").body,
            R"([{"tenant":"t1","id":"c-1","version":1,"contentVersion":"1","type":"powershell",)"
            R"("script":"Write-Output 'hi'","timeout":30,"logSizeLimit":0,"runOn":"onDemand",)"
            R"("trigger":"","runAs":""}])");
}

TEST_F(CloudServerTest, DevicesGetTheirTenantsCommandsAndTheirScripts) {
  Register();
  AddCommand(cloud_, kOnDemandCommand);
  AddCommand(cloud_, kSignInCommand);
  AddCommand(cloud_, R"({"tenant":"t2","id":"c-3","type":"batch","script":"x","timeout":5})");
  const auto connection = ConnectDevice();
  ASSERT_TRUE(connection);

  const std::vector<protocol::Message> list =
      Ask(*connection, R"({"channel":"commandList","data":{}})");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Channel, "commandList");
  EXPECT_EQ(list[0].Data.bytes,
            R"([{"commandID":"c-1","contentVersion":"1","trigger":"","runOn":"onDemand",)"
            R"("timeout":30},{"commandID":"c-2","contentVersion":"1","trigger":"signin",)"
            R"("runOn":"eventTrigger","timeout":5}])");

  struct Case {
    const char* request;
    const char* answer;
  };
  const Case cases[] = {
      {R"({"channel":"commandDownload","data":{"commandID":"c-2"}})",
       R"({"success":true,"commandID":"c-2","contentVersion":"1","timeout":5,"logSizeLimit":4096,)"
       R"("trigger":"signin","runOn":"eventTrigger","runAs":"system","type":"batch",)"
       R"("content":"ZWNobyAlVVNFUk5BTUUl"})"},
      {R"({"channel":"commandDownload","data":{"commandID":"c-1"}})",
       R"({"success":true,"commandID":"c-1","contentVersion":"1","timeout":30,"logSizeLimit":0,)"
       R"("trigger":"","runOn":"onDemand","runAs":"","type":"powershell",)"
       R"("content":"V3JpdGUtT3V0cHV0ICdoaSc="})"},
      // Another tenant's command and an unknown one are refused.
      {R"({"channel":"commandDownload","data":{"commandID":"c-3"}})",
       R"({"success":false,"commandID":"c-3","contentVersion":"","timeout":0,"logSizeLimit":0,)"
       R"("trigger":"","runOn":"","runAs":"","type":"","content":""})"},
      {R"({"channel":"commandDownload","data":{"commandID":"nobody"}})",
       R"({"success":false,"commandID":"nobody","contentVersion":"","timeout":0,"logSizeLimit":0,)"
       R"("trigger":"","runOn":"","runAs":"","type":"","content":""})"},
  };
  for (const Case& c : cases) {
    const std::vector<protocol::Message> sent = Ask(*connection, c.request);
    ASSERT_EQ(sent.size(), 1u) << c.request;
    EXPECT_EQ(sent[0].Channel, "commandDownload");
    EXPECT_EQ(sent[0].Data.bytes, c.answer);
  }
  EXPECT_TRUE(cloud_.Logged(R"(device-1 asked for command "c-3", which its tenant does not have)"));
}

TEST_F(CloudServerTest, ChangesStartsAndStopsReachTheTenantsConnectedDevices) {
  Register();
  Register("t2", "device-2", GenerateTestRsaKey(1024));
  const auto connection = ConnectDevice();
  ASSERT_TRUE(connection);
  AddCommand(cloud_, R"({"tenant":"t2","id":"c-9","type":"batch","script":"x","timeout":5})");
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    const char* channel;  // what the device receives
    const char* data;     // its data; a job's identifier stands as JOB
  };
  const Case cases[] = {
      {"POST", "/commands", kOnDemandCommand, "commandChangedEvent",
       R"({"commands":[{"commandID":"c-1","contentVersion":"1","trigger":"","runOn":"onDemand",)"
       R"("timeout":30}],"Deleted":[]})"},
      // The time-out and the trigger change in place; a new script is a new content version.
      {"PATCH", "/commands/c-1", R"({"timeout":60})", "commandChangedEvent",
       R"({"commands":[{"commandID":"c-1","contentVersion":"1","trigger":"","runOn":"onDemand",)"
       R"("timeout":60}],"Deleted":[]})"},
      {"PATCH", "/commands/c-1", R"({"runOn":"eventTrigger","trigger":"bootup"})",
       "commandChangedEvent",
       R"({"commands":[{"commandID":"c-1","contentVersion":"1","trigger":"bootup",)"
       R"("runOn":"eventTrigger","timeout":60}],"Deleted":[]})"},
      {"PATCH", "/commands/c-1", R"({"script":"exit 3"})", "commandChangedEvent",
       R"({"commands":[{"commandID":"c-1","contentVersion":"4","trigger":"bootup",)"
       R"("runOn":"eventTrigger","timeout":60}],"Deleted":[]})"},
      {"PATCH", "/commands/c-1", R"({"runAs":"admin"})", "commandChangedEvent",
       R"({"commands":[{"commandID":"c-1","contentVersion":"5","trigger":"bootup",)"
       R"("runOn":"eventTrigger","timeout":60}],"Deleted":[]})"},
      {"POST", "/commands/c-1/start", "", "commandStart",
       R"({"jobID":"JOB","commandID":"c-1","contentVersion":"5","triggerBy":"admin"})"},
      {"POST", "/commands/c-1/start", R"({"devices":["device-1"]})", "commandStart",
       R"({"jobID":"JOB","commandID":"c-1","contentVersion":"5","triggerBy":"admin"})"},
      {"POST", "/commands/c-1/stop", "", "commandStop", R"({"commandID":"c-1"})"},
      {"DELETE", "/commands/c-1", "", "commandChangedEvent",
       R"({"commands":[],"Deleted":[{"commandID":"c-1"}]})"},
  };
  for (const Case& c : cases) {
    const testing::HttpAnswer answer = cloud_.Admin(c.method, c.target, c.body);
    EXPECT_LT(answer.status, 300u) << c.target << ": " << answer.body;
    const std::vector<protocol::Message> sent = Pushed(*connection);
    ASSERT_EQ(sent.size(), 1u) << c.method << " " << c.target;
    const protocol::Message& pushed = sent[0];
    EXPECT_EQ(pushed.Channel, c.channel) << c.method << " " << c.target;
    std::string data = pushed.Data.bytes;
    if (pushed.Channel == "commandStart") {
      protocol::CommandStart start;
      ASSERT_TRUE(protocol::DecodeJson(data, start).ok()) << data;
      EXPECT_EQ(start.JobID.size(), 36u);
      EXPECT_EQ(answer.body, R"({"jobID":")" + start.JobID + R"(","devices":["device-1"]})");
      data.replace(data.find(start.JobID), start.JobID.size(), "JOB");
    }
    EXPECT_EQ(data, c.data) << c.method << " " << c.target;
  }
}

TEST_F(CloudServerTest, FinishedJobsAreKeptAsResults) {
  Register();
  AddCommand(cloud_, kOnDemandCommand);
  const auto connection = ConnectDevice();
  ASSERT_TRUE(connection);
  const auto finish = [](const std::string& job, const std::string& command,
                         const std::string& status) {
    return R"({"channel":"commandFinish","data":{"jobID":")" + job + R"(","commandID":")" +
           command + R"(","contentVersion":"1","timeout":30,"triggerBy":"admin","runAs":"",)" +
           R"("exitCode":0,"status":")" + status +
           R"(","startTime":1000,"endTime":2000,"log":"hi\r\n"}})";
  };
  // The device waits for no answer: nothing comes before the status answer.
  EXPECT_TRUE(Ask(*connection, finish("j-1", "c-1", "running")).empty());
  EXPECT_TRUE(Ask(*connection, finish("j-2", "c-1", "timeout")).empty());
  EXPECT_TRUE(Ask(*connection, finish("j-1", "c-1", "success")).empty());  // sent again
  EXPECT_TRUE(Ask(*connection, finish("j-3", "c-gone", "stopped")).empty());

  const testing::HttpAnswer results = cloud_.Admin("GET", "/commands/c-1/results");
  EXPECT_EQ(results.status, 200u);
  std::vector<CommandResult> kept;
  ASSERT_TRUE(DecodeJson(results.body, kept).ok()) << results.body;
  ASSERT_EQ(kept.size(), 2u) << results.body;
  EXPECT_EQ(kept[0].JobID, "j-2");
  EXPECT_EQ(kept[0].Status, "timeout");
  EXPECT_EQ(kept[1].JobID, "j-1");
  EXPECT_EQ(kept[1].Status, "success");
  EXPECT_EQ(kept[1].DeviceUUID, "device-1");
  EXPECT_EQ(kept[1].Log, "hi\r\n");
  EXPECT_EQ(kept[1].StartTime, 1000);
  EXPECT_GT(kept[1].Received, 0);
  EXPECT_EQ(cloud_.Admin("GET", "/commands/c-1/results?device=device-2").body, "[]");
  // A result for a command the tenant does not have is logged and kept all the same.
  EXPECT_TRUE(cloud_.Logged(R"(reported job j-3 of command "c-gone", which its tenant)"));
  EXPECT_NE(cloud_.Admin("GET", "/commands/c-gone/results").body.find(R"("jobID":"j-3")"),
            std::string::npos);
}

TEST(CloudServerStateTest, RegistrationsAndCertificatesOutliveARestart) {
  corvqxia::testing::TempMachineRoot machine;
  const std::string state = machine.root() + "/cloud";
  std::string ca;
  {
    RunningCloud first(state);
    ASSERT_EQ(first
                  .Admin("POST", "/devices",
                         EnrolmentJson(kTenant, kDevice, SharedTestRsaKey().public_key_pem))
                  .status,
              201u);
    ASSERT_EQ(first.Admin("PUT", "/devices/device-1/status", R"({"status":"updated"})").status,
              200u);
    ca = corvqxia::testing::ReadWholeFile(first.server().ca_file());
  }
  RunningCloud second(state);
  EXPECT_EQ(corvqxia::testing::ReadWholeFile(second.server().ca_file()), ca);
  const testing::HttpAnswer device = second.Admin("GET", "/devices/device-1");
  EXPECT_NE(device.body.find("\"status\":\"updated\""), std::string::npos) << device.body;
}

TEST(CloudServerStateTest, UsersOutliveARestart) {
  corvqxia::testing::TempMachineRoot machine;
  const std::string state = machine.root() + "/cloud";
  CloudUser before;
  {
    RunningCloud first(state);
    AddUser(first, R"({"tenant":"t1","id":"u-1","username":"alice","password":"pw"})");
    AddUser(first, R"({"tenant":"t1","id":"u-2","username":"bob"})");
    ASSERT_EQ(first.Admin("PATCH", "/users/u-1", R"({"privilege":"sudo"})").status, 200u);
    ASSERT_EQ(first.Admin("DELETE", "/users/u-2").status, 200u);
    before = *first.server().users().Find("u-1");
  }
  EXPECT_EQ(
      std::filesystem::status(state + "/users.json").permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  RunningCloud second(state);
  const std::vector<CloudUser> users = second.server().users().List("");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0], before);
  EXPECT_EQ(users[0].Version, 2);
  EXPECT_EQ(users[0].Privilege, "sudo");
}

TEST(CloudServerStateTest, CommandsAndResultsOutliveARestart) {
  corvqxia::testing::TempMachineRoot machine;
  const std::string state = machine.root() + "/cloud";
  std::string commands;
  std::string results;
  {
    RunningCloud first(state);
    AddCommand(first, kOnDemandCommand);
    AddCommand(first, kSignInCommand);
    ASSERT_EQ(first.Admin("PATCH", "/commands/c-1", R"({"script":"exit 3"})").status, 200u);
    ASSERT_EQ(first.Admin("DELETE", "/commands/c-2").status, 200u);
    CommandResult result;
    result.DeviceUUID = kDevice;
    result.JobID = "j-1";
    result.CommandID = "c-1";
    result.Log = "out";
    ASSERT_TRUE(first.server().results().Add(result).ok());
    commands = first.Admin("GET", "/commands").body;
    results = first.Admin("GET", "/commands/c-1/results").body;
  }
  for (const char* file : {"/commands.json", "/command_results.json"}) {
    EXPECT_EQ(std::filesystem::status(state + file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << file;
  }
  RunningCloud second(state);
  EXPECT_EQ(second.Admin("GET", "/commands").body, commands);
  EXPECT_NE(commands.find(R"("id":"c-1","version":2,"contentVersion":"2")"), std::string::npos)
      << commands;
  EXPECT_EQ(second.Admin("GET", "/commands/c-1/results").body, results);
  EXPECT_NE(results.find(R"("jobID":"j-1")"), std::string::npos) << results;
}

TEST(CloudServerOpenTest, RefusesATenantKeyPairWhoseHalvesDoNotBelongTogether) {
  corvqxia::testing::TempMachineRoot machine;
  const std::string state = machine.root() + "/cloud";
  ASSERT_TRUE(platform::CreateDirectories(state).ok());
  const TestRsaKey one = GenerateTestRsaKey(1024);
  const TestRsaKey other = GenerateTestRsaKey(1024);
  TenantRecord record;
  record.Tenant = kTenant;
  record.PrivateKey = one.private_key;
  record.PublicKey = other.public_key_pem;
  ASSERT_TRUE(platform::WriteFileAtomically(state + "/tenants.json",
                                            *EncodeJson(std::vector<TenantRecord>{record}), 0600)
                  .ok());
  CloudOptions options;
  options.state_dir = state;
  options.log = std::make_shared<spdlog::logger>("quiet");  // no sink
  const Result<std::unique_ptr<CloudServer>> refused = CloudServer::Open(options);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().Message().find("do not belong together"), std::string::npos)
      << refused.error().Message();
  record.PublicKey = one.public_key_pem;
  ASSERT_TRUE(platform::WriteFileAtomically(state + "/tenants.json",
                                            *EncodeJson(std::vector<TenantRecord>{record}), 0600)
                  .ok());
  EXPECT_TRUE(CloudServer::Open(options).ok());
}

TEST(CloudServerOpenTest, RefusesBadAddresses) {
  corvqxia::testing::TempMachineRoot machine;
  struct Case {
    std::string listen;
    std::string admin;
  };
  for (const Case& c : {Case{"127.0.0.1", "127.0.0.1:0"}, Case{"127.0.0.1:99999", "127.0.0.1:0"},
                        Case{"example.com:0", "127.0.0.1:0"}, Case{"127.0.0.1:0", "0.0.0.0:0"}}) {
    CloudOptions options;
    options.state_dir = machine.root() + "/cloud";
    options.listen = c.listen;
    options.admin = c.admin;
    EXPECT_FALSE(CloudServer::Open(options).ok()) << c.listen << " " << c.admin;
  }
}

TEST(DefaultNotifyActionTest, FollowsTheNewStatus) {
  struct Case {
    const char* previous;
    const char* next;
    const char* action;
  };
  for (const Case& c :
       {Case{"staged", "updated", "approve"}, Case{"staged", "non-updated", "approve"},
        Case{"updated", "restricted", "restrict"}, Case{"restricted", "updated", "unrestrict"},
        Case{"restricted", "console-removed", "remove"}, Case{"updated", "staged", "approve"}}) {
    EXPECT_EQ(DefaultNotifyAction(c.previous, c.next), c.action) << c.previous << " " << c.next;
  }
}

}  // namespace
}  // namespace corvqxia::tools::cloud
