#include "tests/support/http.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/parse.hpp>

namespace corvqxia::testing {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

boost::json::value HttpAnswer::Json() const {
  boost::system::error_code ec;
  boost::json::value parsed = boost::json::parse(body, ec);
  if (ec) ADD_FAILURE() << "not JSON (" << ec.message() << "), status " << status << ": " << body;
  return parsed;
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
  http::write(stream, request, ec);
  beast::flat_buffer buffer;
  // An answer of any size: a command's results carry whole script outputs.
  http::response_parser<http::string_body> parser;
  parser.body_limit(boost::none);
  if (!ec) http::read(stream, buffer, parser, ec);
  if (ec) return {};
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  http::response<http::string_body> response = parser.release();
  return {response.result_int(), std::move(response.body())};
}

}  // namespace corvqxia::testing
