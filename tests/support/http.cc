#include "tests/support/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/parse.hpp>
#include <cctype>
#include <chrono>

namespace corvqxia::testing {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

// How long a request and its answer may take, connection included.
constexpr auto kAnswerLimit = std::chrono::seconds(30);

boost::json::value HttpAnswer::Json() const {
  boost::system::error_code ec;
  boost::json::value parsed = boost::json::parse(body, ec);
  if (ec) ADD_FAILURE() << "not JSON (" << ec.message() << "), status " << status << ": " << body;
  return parsed;
}

std::string HttpAnswer::Header(const std::string& name) const {
  const auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

HttpAnswer HttpRequest(const std::string& address, const std::string& method,
                       const std::string& target, const std::string& body,
                       const std::map<std::string, std::string>& headers) {
  const std::size_t colon = address.rfind(':');
  boost::asio::io_context io;
  tcp::resolver resolver(io);
  beast::tcp_stream stream(io);
  beast::error_code ec;
  const tcp::resolver::results_type endpoints =
      resolver.resolve(address.substr(0, colon), address.substr(colon + 1), ec);
  if (!ec) stream.connect(endpoints, ec);
  if (ec) return {};
  http::request<http::string_body> request(http::string_to_verb(method), target, 11);
  request.set(http::field::host, address);
  if (!body.empty()) request.set(http::field::content_type, "application/json");
  for (const auto& [name, value] : headers) request.set(name, value);
  request.body() = body;
  request.prepare_payload();
  // Written and read asynchronously, so that the stream's time limit applies.
  beast::flat_buffer buffer;
  // An answer of any size: a command's results carry whole script outputs.
  http::response_parser<http::string_body> parser;
  parser.body_limit(boost::none);
  stream.expires_after(kAnswerLimit);
  http::async_write(stream, request, [&](beast::error_code written, std::size_t) {
    ec = written;
    if (!ec) {
      http::async_read(stream, buffer, parser,
                       [&](beast::error_code read, std::size_t) { ec = read; });
    }
  });
  io.run();
  if (ec) return {};
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  http::response<http::string_body> response = parser.release();
  HttpAnswer answer{response.result_int(), std::move(response.body()), {}};
  for (const auto& field : response) {
    std::string name(field.name_string());
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    answer.headers[name] = std::string(field.value());
  }
  return answer;
}

std::map<std::string, std::string> BearerHeaders(const std::string& token) {
  return {{"Authorization", "Bearer " + token}};
}

}  // namespace corvqxia::testing
