// One message written, echoed by the server and read back, through the signed TLS WebSocket on
// loopback, against the same exchange over a plain loopback TCP socket.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <thread>

#include "bench/support/ratio.h"
#include "lib/websocket/connection.h"
#include "tests/fixtures/test_keys.h"
#include "tests/fixtures/test_pki.h"
#include "tests/fixtures/websocket_server.h"

namespace corvqxia::websocket {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMessageSize = 256;  // about one channel message

// A loopback TCP server that sends back whatever it receives, on one connection.
class TcpEcho {
 public:
  TcpEcho() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    thread_ = std::thread([this] {
      tcp::socket peer = acceptor_.accept();
      char buffer[4096];
      boost::system::error_code ec;
      for (;;) {
        const std::size_t size = peer.read_some(asio::buffer(buffer), ec);
        if (ec) return;
        asio::write(peer, asio::buffer(buffer, size), ec);
        if (ec) return;
      }
    });
    client_.connect(acceptor_.local_endpoint());
    client_.set_option(tcp::no_delay(true));
  }
  ~TcpEcho() {
    client_.close();
    thread_.join();
  }

  void RoundTrip(const std::string& message, std::string& reply) {
    asio::write(client_, asio::buffer(message));
    asio::read(client_, asio::buffer(reply));
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  tcp::socket client_{io_};
  std::thread thread_;
};

// Each iteration runs both exchanges once; the counters show their mean times and the ratio.
void BM_WebsocketRoundTrip(benchmark::State& state) {
  const fixtures::TestPki pki;
  setenv("SSL_CERT_FILE", pki.ca_file().c_str(), 1);
  fixtures::TlsWebsocketServer server(pki);
  server.EchoMessages();
  const auto connection = GetConnection("bench-device", "bench", server.Address(),
                                        fixtures::SharedTestRsaKey().private_key);
  if (!connection.ok()) {
    state.SkipWithError(connection.error().Message().c_str());
    return;
  }
  TcpEcho tcp_echo;
  const std::string message(kMessageSize, 'm');
  std::string reply(kMessageSize, '\0');
  Clock::duration websocket{};
  Clock::duration reference{};
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    if (!(*connection)->WriteMessage(MessageType::kText, message).ok()) {
      state.SkipWithError("write failed");
      break;
    }
    const Result<WsMessage> echoed = (*connection)->ReadMessage();
    if (!echoed.ok() || echoed->data.size() != kMessageSize) {
      state.SkipWithError("read failed");
      break;
    }
    const Clock::time_point middle = Clock::now();
    tcp_echo.RoundTrip(message, reply);
    websocket += middle - start;
    reference += Clock::now() - middle;
  }
  (*connection)->Close();
  const auto us = [&](Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["websocket_us"] = us(websocket);
  state.counters["tcp_us"] = us(reference);
  bench::ReportRatio(state, us(websocket) / us(reference));
}
BENCHMARK(BM_WebsocketRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

}  // namespace
}  // namespace corvqxia::websocket
