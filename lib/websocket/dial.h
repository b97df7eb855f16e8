#pragma once

// Opening a WebSocket over TLS, directly or through an HTTP CONNECT proxy, within one time limit.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "lib/utils/duration.h"
#include "lib/utils/error.h"
#include "lib/websocket/connection_interface.h"
#include "lib/websocket/url.h"

namespace corvqxia::websocket {

// The time the whole opening (name lookup, TCP, proxy, TLS and the upgrade) may take.
inline constexpr Duration kHandshakeTimeout = std::chrono::seconds(45);

struct DialOptions {
  Duration handshake_timeout = kHandshakeTimeout;  // negative: no limit
  // Stopping it abandons an opening in progress.
  std::stop_token cancel = {};
};

struct DialRequest {
  std::string host;  // to connect to and to verify: a name or an address (IPv6 unbracketed)
  std::string port;
  std::string authority;                                     // the Host header
  std::string target;                                        // path and query
  std::vector<std::pair<std::string, std::string>> headers;  // added to the upgrade request
  std::optional<Url> proxy;                                  // an http:// proxy to tunnel through
};

struct DialResult {
  std::shared_ptr<ConnectionInterface> connection;  // set on success
  Error error;
  int http_status = 0;  // the status of an upgrade the server declined; 0 when none came
};

// Opens the connection: TCP (to the proxy, then CONNECT host:port), TLS with the server name sent
// and the certificate checked against OpenSSL's default trust and the host name, then the upgrade.
// An error starts with the step that failed ("dial tcp", "proxy CONNECT", "tls handshake",
// "websocket handshake"); a declined upgrade gives "websocket: bad handshake (HTTP <status>
// <reason>)" and its status, the time limit "timeout: ...", a cancellation "dial cancelled".
DialResult DialWebsocket(const DialRequest& request, const DialOptions& options);

}  // namespace corvqxia::websocket
