#include "lib/websocket/connection.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "tests/fixtures/connect_proxy.h"
#include "tests/fixtures/test_keys.h"
#include "tests/fixtures/test_pki.h"
#include "tests/fixtures/websocket_server.h"
#include "tests/support/log_capture.h"
#include "tests/websocket/base64_text.h"

namespace corvqxia::websocket {
namespace {

using namespace std::chrono_literals;
using fixtures::ConnectProxy;
using fixtures::SharedTestRsaKey;
using fixtures::TestPki;
using fixtures::TlsWebsocketServer;
using fixtures::UpgradeRequest;

// Generous bounds for waits that normally end in microseconds; reaching one is a failure.
constexpr Duration kPatience = 10s;

constexpr const char* kProxyVariables[] = {"HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                                           "all_proxy",   "NO_PROXY",    "no_proxy"};

class GetConnectionTest : public ::testing::Test {
 protected:
  GetConnectionTest() {
    for (const char* name : kProxyVariables) unsetenv(name);
    setenv("SSL_CERT_FILE", pki_.ca_file().c_str(), 1);
  }

  Result<std::shared_ptr<ConnectionInterface>> Connect(
      const std::string& domain, const std::string& key = SharedTestRsaKey().private_key,
      const DialOptions& options = {}) {
    return GetConnection("device-1", "t1", domain, key, options);
  }

  std::string LocalDomain() const { return "localhost:" + std::to_string(server_.port()); }

  testing::TempMachineRoot machine_;
  testing::LogCapture logs_{machine_, "lib_websocket=5\n"};
  TestPki pki_{{"localhost", "127.0.0.1", "cloud.test"}};
  TlsWebsocketServer server_{pki_};
};

TEST_F(GetConnectionTest, OpensTheSignedConnection) {
  server_.SetUpgradePolicy(fixtures::AcceptSignedBy(SharedTestRsaKey().public_key_pem));
  const auto connection = Connect(LocalDomain());
  ASSERT_TRUE(connection.ok()) << connection.error().Message();

  const std::vector<UpgradeRequest> upgrades = server_.Upgrades();
  ASSERT_EQ(upgrades.size(), 1u);
  const UpgradeRequest& upgrade = upgrades.front();
  EXPECT_EQ(upgrade.method, "GET");
  EXPECT_EQ(upgrade.target, "/ws/v1/websocket");
  EXPECT_EQ(upgrade.Header("Host"), LocalDomain());
  EXPECT_EQ(upgrade.server_name, "localhost");
  EXPECT_EQ(upgrade.Header("Sec-WebSocket-Protocol"), "");
  EXPECT_EQ(upgrade.Header("Sec-WebSocket-Extensions"), "");

  const std::optional<std::string> signature = DecodeBase64(upgrade.Header("X-QX-Signature"));
  ASSERT_TRUE(signature.has_value());
  EXPECT_TRUE(fixtures::VerifyRsaSha256(SharedTestRsaKey().public_key_pem, "GET /ws/v1/websocket  ",
                                        *signature));
  EXPECT_EQ(DecodeBase64(upgrade.Header("X-QX-User-Info")),
            R"({"tenant":"t1","role":"device","uuid":"device-1"})");
  EXPECT_TRUE(logs_.Logged("info", "serverAddr is 'wss://" + LocalDomain() + "/ws/v1/websocket'"));
}

TEST_F(GetConnectionTest, ExchangesTextAndBinaryMessages) {
  const auto connection = Connect(LocalDomain());
  ASSERT_TRUE(connection.ok()) << connection.error().Message();
  ASSERT_TRUE(server_.WaitForOpenSessions(1, kPatience));

  const std::string binary("\x00\x01\xff", 3);
  EXPECT_TRUE((*connection)->WriteMessage(MessageType::kText, "{\"channel\":\"x\"}").ok());
  EXPECT_TRUE((*connection)->WriteMessage(MessageType::kBinary, binary).ok());
  ASSERT_TRUE(server_.WaitForReceived(2, kPatience));
  const std::vector<fixtures::ReceivedMessage> received = server_.Received();
  EXPECT_EQ(received[0].message.type, MessageType::kText);
  EXPECT_EQ(received[0].message.data, "{\"channel\":\"x\"}");
  EXPECT_EQ(received[1].message.type, MessageType::kBinary);
  EXPECT_EQ(received[1].message.data, binary);

  server_.Push({MessageType::kText, "pushed"});
  server_.Push({MessageType::kBinary, binary});
  const Result<WsMessage> first = (*connection)->ReadMessage();
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(first->type, MessageType::kText);
  EXPECT_EQ(first->data, "pushed");
  const Result<WsMessage> second = (*connection)->ReadMessage();
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_EQ(second->type, MessageType::kBinary);
  EXPECT_EQ(second->data, binary);
}

TEST_F(GetConnectionTest, ReadsMessagesLargerThanSixteenMegabytes) {
  const auto connection = Connect(LocalDomain());
  ASSERT_TRUE(connection.ok()) << connection.error().Message();
  ASSERT_TRUE(server_.WaitForOpenSessions(1, kPatience));
  const std::string big(17 << 20, 'u');
  server_.Push({MessageType::kText, big});
  const Result<WsMessage> message = (*connection)->ReadMessage();
  ASSERT_TRUE(message.ok()) << message.error().Message();
  EXPECT_EQ(message->data.size(), big.size());
}

TEST_F(GetConnectionTest, MessageOverTheSizeLimitFailsTheRead) {
  const auto connection =
      Connect(LocalDomain(), SharedTestRsaKey().private_key, {.read_message_max = 1024});
  ASSERT_TRUE(connection.ok()) << connection.error().Message();
  ASSERT_TRUE(server_.WaitForOpenSessions(1, kPatience));
  server_.Push({MessageType::kText, std::string(1024, 'u')});
  server_.Push({MessageType::kText, std::string(1025, 'u')});
  const Result<WsMessage> at_limit = (*connection)->ReadMessage();
  ASSERT_TRUE(at_limit.ok()) << at_limit.error().Message();
  EXPECT_EQ(at_limit->data.size(), 1024u);
  const Result<WsMessage> over = (*connection)->ReadMessage();
  ASSERT_FALSE(over.ok()) << "a message of " << over->data.size() << " bytes was read";
  // "message too big", or how the closing that follows it failed.
  EXPECT_TRUE(over.error().Message().starts_with("websocket read: ")) << over.error().Message();
  EXPECT_FALSE((*connection)->ReadMessage().ok());
}

// A peer that vanished without closing TCP (it reads nothing, so it answers no ping): the read
// ends at the idle limit instead of waiting forever.
TEST_F(GetConnectionTest, SilentPeerEndsTheReadAtTheIdleLimit) {
  server_.StopReadingNewSessions();
  const auto connection =
      Connect(LocalDomain(), SharedTestRsaKey().private_key, {.idle_timeout = 200ms});
  ASSERT_TRUE(connection.ok()) << connection.error().Message();
  std::shared_ptr<ConnectionInterface> conn = *connection;
  auto reader = std::async(std::launch::async, [conn] { return conn->ReadMessage(); });
  const bool ended = reader.wait_for(kPatience) == std::future_status::ready;
  if (!ended) conn->Close();  // releases the reader, so that the test fails rather than hangs
  ASSERT_TRUE(ended) << "the read outlived the idle limit";
  const Result<WsMessage> read = reader.get();
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().Message(), "websocket read: The socket was closed due to a timeout");
}

// A peer with nothing to say answers the pings: the connection stays, also across a pause between
// two reads longer than the idle limit.
TEST_F(GetConnectionTest, QuietPeerThatAnswersPingsKeepsTheConnection) {
  // Long enough for a pong to come back on a loaded machine, where a few scheduling delays of
  // tens of milliseconds add up.
  constexpr Duration kIdle = 300ms;
  const auto connection =
      Connect(LocalDomain(), SharedTestRsaKey().private_key, {.idle_timeout = kIdle});
  ASSERT_TRUE(connection.ok()) << connection.error().Message();
  ASSERT_TRUE(server_.WaitForOpenSessions(1, kPatience));
  std::shared_ptr<ConnectionInterface> conn = *connection;
  auto reader = std::async(std::launch::async, [conn] { return conn->ReadMessage(); });
  EXPECT_EQ(reader.wait_for(5 * kIdle), std::future_status::timeout);
  server_.Push({MessageType::kText, "still here"});
  ASSERT_EQ(reader.wait_for(kPatience), std::future_status::ready);
  const Result<WsMessage> first = reader.get();
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(first->data, "still here");

  server_.Push({MessageType::kText, "after a pause"});
  std::this_thread::sleep_for(3 * kIdle);  // as a slow handler would keep the reader away
  const Result<WsMessage> second = conn->ReadMessage();
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_EQ(second->data, "after a pause");
}

TEST_F(GetConnectionTest, TenantTooLongForTheHeaderIsAnErrorBeforeAnyTraffic) {
  const auto connection = GetConnection("device-1", std::string(49300, 't'), LocalDomain(),
                                        SharedTestRsaKey().private_key);
  ASSERT_FALSE(connection.ok());
  EXPECT_TRUE(connection.error().Message().starts_with(
      "tenant too long: the X-QX-User-Info header would take 65796 bytes"))
      << connection.error().Message();
  EXPECT_EQ(server_.TcpConnections(), 0u);
}

TEST_F(GetConnectionTest, WhatTheHttpLayerThrowsIsTheDialError) {
  const DialRequest request{.host = "127.0.0.1",
                            .port = std::to_string(server_.port()),
                            .authority = LocalDomain(),
                            .target = "/ws/v1/websocket",
                            .headers = {{"X-Large", std::string(kMaxHeaderValueSize + 1, 'x')}},
                            .proxy = std::nullopt};
  const DialResult result = DialWebsocket(request, {});
  ASSERT_FALSE(result.error.ok());
  EXPECT_EQ(result.error.Message(), "websocket dial: field value too large");
  EXPECT_EQ(result.connection, nullptr);
}

TEST_F(GetConnectionTest, RefusalIsServerRejectedOtherStatusesTheDialError) {
  struct Case {
    int status;
    bool rejected;
  };
  for (const Case& c : {Case{403, true}, Case{401, false}, Case{500, false}}) {
    server_.SetUpgradePolicy([&](const UpgradeRequest&) { return c.status; });
    const auto connection = Connect(LocalDomain());
    ASSERT_FALSE(connection.ok()) << c.status;
    EXPECT_EQ(connection.error().Is(ErrServerRejected()), c.rejected) << c.status;
    if (c.rejected) {
      EXPECT_EQ(connection.error().Message(), "server rejected");
    } else {
      EXPECT_NE(connection.error().Message().find("HTTP " + std::to_string(c.status)),
                std::string::npos)
          << connection.error().Message();
    }
  }
  EXPECT_EQ(logs_.Count("warning", "server rejected"), 1u);
  EXPECT_EQ(logs_.Count("warning", "fail to dial"), 2u);
}

TEST_F(GetConnectionTest, KeyThatIsNotBase64FailsBeforeAnyTraffic) {
  const auto connection = Connect(LocalDomain(), "not base64!");
  ASSERT_FALSE(connection.ok());
  EXPECT_TRUE(connection.error().Message().starts_with("private key decode error"))
      << connection.error().Message();
  EXPECT_EQ(server_.TcpConnections(), 0u);
}

TEST_F(GetConnectionTest, DomainThatIsNotAHostFailsBeforeAnyTraffic) {
  const auto connection = Connect("localhost:http");
  ASSERT_FALSE(connection.ok());
  EXPECT_TRUE(connection.error().Message().starts_with("invalid URL"))
      << connection.error().Message();
  EXPECT_EQ(server_.TcpConnections(), 0u);
}

TEST_F(GetConnectionTest, HandshakeThatNeverCompletesIsCutAtTheLimit) {
  server_.SetUpgradePolicy([](const UpgradeRequest&) { return fixtures::kNeverAnswer; });
  const auto connection =
      Connect(LocalDomain(), SharedTestRsaKey().private_key, {.handshake_timeout = 200ms});
  ASSERT_FALSE(connection.ok());
  EXPECT_TRUE(connection.error().Message().starts_with("timeout: "))
      << connection.error().Message();
  EXPECT_FALSE(connection.error().Is(ErrServerRejected()));
  EXPECT_EQ(server_.Upgrades().size(), 1u);  // it got as far as the upgrade request
  EXPECT_TRUE(logs_.Logged("warning", "fail to dial"));
}

TEST_F(GetConnectionTest, CancellationAbandonsTheOpening) {
  server_.SetUpgradePolicy([](const UpgradeRequest&) { return fixtures::kNeverAnswer; });
  std::stop_source stop;
  std::thread canceller([&] {
    EXPECT_TRUE(server_.WaitForUpgrades(1, kPatience));
    stop.request_stop();
  });
  const auto connection =
      Connect(LocalDomain(), SharedTestRsaKey().private_key, {.cancel = stop.get_token()});
  canceller.join();
  ASSERT_FALSE(connection.ok());
  EXPECT_EQ(connection.error().Message(), "dial cancelled");
}

TEST_F(GetConnectionTest, NothingListeningIsTheDialError) {
  std::uint16_t closed_port = 0;
  {
    const TlsWebsocketServer gone(pki_);
    closed_port = gone.port();
  }
  const auto connection = Connect("127.0.0.1:" + std::to_string(closed_port));
  ASSERT_FALSE(connection.ok());
  EXPECT_TRUE(connection.error().Message().starts_with("dial tcp 127.0.0.1: "))
      << connection.error().Message();
  EXPECT_TRUE(connection.error().SystemCode().has_value());
}

TEST_F(GetConnectionTest, ServerOutsideTheTrustedAuthoritiesIsRefused) {
  const TestPki other;
  setenv("SSL_CERT_FILE", other.ca_file().c_str(), 1);
  const auto connection = Connect(LocalDomain());
  ASSERT_FALSE(connection.ok());
  EXPECT_TRUE(connection.error().Message().starts_with("tls handshake: "))
      << connection.error().Message();
  EXPECT_TRUE(server_.Upgrades().empty());
}

TEST_F(GetConnectionTest, CertificateMustNameTheHost) {
  const TestPki localhost_only({"localhost"});
  setenv("SSL_CERT_FILE", localhost_only.ca_file().c_str(), 1);
  const TlsWebsocketServer server(localhost_only);
  const auto by_address = Connect("127.0.0.1:" + std::to_string(server.port()));
  ASSERT_FALSE(by_address.ok());
  EXPECT_TRUE(by_address.error().Message().starts_with("tls handshake: "))
      << by_address.error().Message();
  EXPECT_TRUE(Connect("localhost:" + std::to_string(server.port())).ok());
}

TEST_F(GetConnectionTest, CloseReleasesABlockedReaderAtOnce) {
  const auto connection = Connect(LocalDomain());
  ASSERT_TRUE(connection.ok()) << connection.error().Message();
  std::shared_ptr<ConnectionInterface> conn = *connection;
  std::promise<void> reading;
  auto reader = std::async(std::launch::async, [&] {
    reading.set_value();
    return conn->ReadMessage();
  });
  reading.get_future().wait();
  std::this_thread::sleep_for(20ms);  // let the read block; a Close before it must fail it too
  conn->Close();
  ASSERT_EQ(reader.wait_for(kPatience), std::future_status::ready);
  const Result<WsMessage> read = reader.get();
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().Message(), "websocket: use of closed connection");
  EXPECT_EQ(conn->WriteMessage(MessageType::kText, "late").Message(),
            "websocket: use of closed connection");
  conn->Close();  // a second close does nothing
}

TEST_F(GetConnectionTest, ConnectionDroppedByThePeerEndsTheRead) {
  const auto connection = Connect(LocalDomain());
  ASSERT_TRUE(connection.ok()) << connection.error().Message();
  ASSERT_TRUE(server_.WaitForOpenSessions(1, kPatience));
  server_.DropConnections();
  const Result<WsMessage> read = (*connection)->ReadMessage();
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.error().Message().starts_with("websocket read: ")) << read.error().Message();
}

TEST_F(GetConnectionTest, OneReaderAndOneWriterAtTheSameTime) {
  server_.EchoMessages();
  const auto connection = Connect(LocalDomain());
  ASSERT_TRUE(connection.ok()) << connection.error().Message();
  std::shared_ptr<ConnectionInterface> conn = *connection;
  constexpr int kMessages = 200;
  std::thread writer([&] {
    for (int i = 0; i < kMessages; ++i) {
      ASSERT_TRUE(conn->WriteMessage(MessageType::kText, std::to_string(i)).ok());
    }
  });
  for (int i = 0; i < kMessages; ++i) {
    const Result<WsMessage> echoed = conn->ReadMessage();
    ASSERT_TRUE(echoed.ok()) << echoed.error().Message();
    EXPECT_EQ(echoed->data, std::to_string(i));
  }
  writer.join();
}

// The threads of this process, each with the number of times it has waited so far.
std::map<std::string, long> ThreadWaits() {
  std::map<std::string, long> waits;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:")) {
        waits[task.path().filename().string()] = std::stol(line.substr(line.find(':') + 1));
      }
    }
  }
  return waits;
}

// A message and its answer cost a few microseconds of TLS and framing; handing each step to
// another thread and back would cost more than that, so the caller runs the connection's I/O
// itself and no thread the connection started wakes for an exchange.
TEST_F(GetConnectionTest, ExchangesWakeNoThreadOfTheConnection) {
  server_.EchoMessages();
  const std::map<std::string, long> before_dial = ThreadWaits();
  const auto connection = Connect(LocalDomain());
  ASSERT_TRUE(connection.ok()) << connection.error().Message();
  const std::map<std::string, long> before = ThreadWaits();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE((*connection)->WriteMessage(MessageType::kText, "ping").ok());
    const Result<WsMessage> echoed = (*connection)->ReadMessage();
    ASSERT_TRUE(echoed.ok()) << echoed.error().Message();
  }
  const std::map<std::string, long> after = ThreadWaits();
  for (const auto& [thread, waits] : before) {
    if (before_dial.contains(thread) || !after.contains(thread)) continue;
    EXPECT_EQ(after.at(thread), waits) << "thread " << thread << " woke during the exchanges";
  }
}

class ProxyTest : public GetConnectionTest {
 protected:
  ConnectProxy proxy_;
};

TEST_F(ProxyTest, TunnelsThroughTheProxyOfTheEnvironment) {
  setenv("HTTPS_PROXY", proxy_.Url().c_str(), 1);
  server_.EchoMessages();
  const auto connection = Connect(LocalDomain());
  ASSERT_TRUE(connection.ok()) << connection.error().Message();
  const std::vector<fixtures::ConnectRequest> requests = proxy_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, LocalDomain());
  EXPECT_EQ(requests[0].proxy_authorization, "");

  ASSERT_TRUE((*connection)->WriteMessage(MessageType::kText, "through").ok());
  const Result<WsMessage> echoed = (*connection)->ReadMessage();
  ASSERT_TRUE(echoed.ok()) << echoed.error().Message();
  EXPECT_EQ(echoed->data, "through");
}

TEST_F(ProxyTest, ProxyResolvesTheCloudsNameAndGetsTheCredentials) {
  // cloud.test resolves nowhere: only the proxy, routing it to the server, can reach it.
  proxy_.RouteAllTo("127.0.0.1", std::to_string(server_.port()));
  setenv("https_proxy", ("http://agent:p%40ss@127.0.0.1:" + std::to_string(proxy_.port())).c_str(),
         1);
  const auto connection = Connect("cloud.test");
  ASSERT_TRUE(connection.ok()) << connection.error().Message();
  const std::vector<fixtures::ConnectRequest> requests = proxy_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "cloud.test:443");
  EXPECT_EQ(requests[0].proxy_authorization, "Basic " + EncodeBase64("agent:p@ss"));
  ASSERT_EQ(server_.Upgrades().size(), 1u);
  EXPECT_EQ(server_.Upgrades()[0].server_name, "cloud.test");
  EXPECT_EQ(server_.Upgrades()[0].Header("Host"), "cloud.test");
}

TEST_F(ProxyTest, NoProxyGoesDirect) {
  setenv("HTTPS_PROXY", proxy_.Url().c_str(), 1);
  setenv("NO_PROXY", "example.com, localhost", 1);
  const auto connection = Connect(LocalDomain());
  ASSERT_TRUE(connection.ok()) << connection.error().Message();
  EXPECT_TRUE(proxy_.Requests().empty());
}

TEST_F(ProxyTest, ProxyThatCannotReachTheCloudIsTheDialError) {
  proxy_.RouteAllTo("127.0.0.1", "1");  // nothing listens on port 1
  setenv("HTTPS_PROXY", proxy_.Url().c_str(), 1);
  const auto connection = Connect(LocalDomain());
  ASSERT_FALSE(connection.ok());
  EXPECT_EQ(connection.error().Message(),
            "proxy CONNECT " + LocalDomain() + ": HTTP 502 Bad Gateway");
  EXPECT_TRUE(logs_.Logged("warning", "fail to dial"));
}

}  // namespace
}  // namespace corvqxia::websocket
