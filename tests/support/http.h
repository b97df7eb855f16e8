#pragma once

// One HTTP/1.1 request to a server on loopback, for the tests that drive an administration
// interface.

#include <boost/json/value.hpp>
#include <map>
#include <string>

namespace corvqxia::testing {

struct HttpAnswer {
  unsigned status = 0;  // 0 when no HTTP answer came
  std::string body;
  std::map<std::string, std::string> headers;  // by name in lower case; a repeated one's last value

  // The value of the header `name` (in lower case); empty when there is none.
  std::string Header(const std::string& name) const;

  // The body parsed as JSON; null, with a test failure added, when it is not JSON.
  boost::json::value Json() const;
};

// The headers that present an administration token: {"Authorization": "Bearer TOKEN"}.
std::map<std::string, std::string> BearerHeaders(const std::string& token);

// Sends `method` `target` with `body` (JSON, when not empty) to the server at "HOST:PORT" and
// returns its answer; status 0 when the server could not be reached or did not answer within a
// generous limit (30 seconds). `headers` are set on the request after the defaults (Host is the
// address).
HttpAnswer HttpRequest(const std::string& address, const std::string& method,
                       const std::string& target, const std::string& body = "",
                       const std::map<std::string, std::string>& headers = {});

}  // namespace corvqxia::testing
