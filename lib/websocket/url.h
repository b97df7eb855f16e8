#pragma once

// The few URLs the connection deals with: the cloud's "wss://" endpoint and a proxy's address.

#include <string>
#include <string_view>

#include "lib/utils/error.h"

namespace corvqxia::websocket {

// scheme://[user[:password]@]host[:port][path][?query]
struct Url {
  std::string scheme;    // lower case
  std::string user;      // percent-decoded
  std::string password;  // percent-decoded
  bool has_password = false;
  std::string host;  // a name or an address, IPv6 without its brackets
  std::string port;  // empty when the URL gives none
  std::string path;
  std::string raw_query;  // without its "?"

  // host[:port] as written in the URL, IPv6 in brackets: the value of a Host header.
  std::string Authority() const;
  // host:port, the port given or else `default_port`.
  std::string HostPort(std::string_view default_port) const;
};

// Parses an absolute URL. Fails with "invalid URL: <reason>" (without the URL, which may hold a
// password) when it has no scheme, no host, a port that is not a number from 0 to 65535 or an
// unclosed IPv6 bracket.
Result<Url> ParseUrl(std::string_view text);

// `text` as a log may show it: scheme, host, port and path, without the user's name and password,
// the query shown as "?******" and no fragment, since either may hold an access token; a text
// that does not parse shows as "(invalid URL)".
std::string RedactedUrl(std::string_view text);

// `host` in brackets when it is an IPv6 address, so that ":port" can follow it.
std::string BracketIpv6(std::string_view host);

}  // namespace corvqxia::websocket
