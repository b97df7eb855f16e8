#include "tests/cloud/cloud_harness.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <stdexcept>

namespace corvqxia::tools::cloud::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

tcp::endpoint EndpointOf(const std::string& address) {
  const Result<HostPort> parsed = ParseHostPort(address);
  if (!parsed.ok()) throw std::runtime_error(parsed.error().Message());
  return {asio::ip::make_address(parsed->host), parsed->port};
}

}  // namespace

unsigned RawTlsRequest(const std::string& address, const std::string& ca_file,
                       const std::string& request) {
  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.load_verify_file(ca_file);
  tls.set_verify_mode(asio::ssl::verify_peer);
  asio::ssl::stream<beast::tcp_stream> stream(io, tls);
  beast::error_code ec;
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
  beast::get_lowest_layer(stream).connect(EndpointOf(address), ec);
  if (!ec) stream.handshake(asio::ssl::stream_base::client, ec);
  if (!ec) asio::write(stream, asio::buffer(request), ec);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  if (!ec) http::read(stream, buffer, response, ec);
  return ec ? 0 : response.result_int();
}

RunningCloud::RunningCloud(std::string state_dir)
    : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(10000)) {
  CloudOptions options;
  options.state_dir = std::move(state_dir);
  options.log = std::make_shared<spdlog::logger>("cloud", sink_);
  options.log->set_pattern("%l %v");
  options.password_iterations = user_password::kMinIterations;
  Result<std::unique_ptr<CloudServer>> server = CloudServer::Open(options);
  if (!server.ok()) throw std::runtime_error(server.error().Message());
  server_ = std::move(*server);
  token_ = corvqxia::testing::ReadWholeFile(server_->admin_token_file());
  thread_ = std::thread([this] { server_->Run(); });
}

RunningCloud::~RunningCloud() {
  server_->Stop();
  thread_.join();
}

std::string RunningCloud::Domain() const {
  return "localhost:" + std::to_string(ParseHostPort(server_->listen_address())->port);
}

HttpAnswer RunningCloud::Admin(const std::string& method, const std::string& target,
                               const std::string& body) const {
  return HttpRequest(server_->admin_address(), method, target, body, BearerHeaders(token_));
}

std::vector<std::string> RunningCloud::LogLines() const { return sink_->last_formatted(); }

bool RunningCloud::Logged(const std::string& fragment) const {
  for (const std::string& line : LogLines()) {
    if (line.find(fragment) != std::string::npos) return true;
  }
  return false;
}

}  // namespace corvqxia::tools::cloud::testing
