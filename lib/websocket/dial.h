#pragma once

// Opening a WebSocket over TLS, directly or through an HTTP CONNECT proxy, within one time limit.

#include <chrono>
#include <cstddef>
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

// How long a read waits with nothing at all arriving from the peer. After half of it a ping goes
// out, which every WebSocket peer answers; when the whole of it passes without a byte (a peer gone
// without closing TCP, a half-open connection), the read fails with "websocket read: The socket was
// closed due to a timeout" and the connection is closed. The limit runs only while a read waits:
// between reads the reader may be busy with a slow handler, and the answer to a ping would sit
// unread meanwhile.
inline constexpr Duration kIdleTimeout = std::chrono::seconds(60);

// The largest message a read accepts; a larger one fails the read and ends the connection (the
// error is "websocket read: message too big", or that of the closing which follows it). The largest
// messages are the cloud's user lists ("user" channel, a UserInfos): encoded, one user record has
// 186 bytes of keys and punctuation, and with typical values (a 36-character id, a 512-digit SRP
// verifier for the 2048-bit group, a 64-digit salt, hash parameters of about 100 bytes, short
// names) it comes to about 1,040 bytes, so 100,000 users make about 104 MB. 256 MiB leaves a margin
// of 2.5 times that, room for about 2,680 bytes a user (long display names, escaped characters,
// 19-digit numbers).
inline constexpr std::size_t kReadMessageMax = std::size_t{256} << 20;

struct DialOptions {
  Duration handshake_timeout = kHandshakeTimeout;  // negative: no limit
  Duration idle_timeout = kIdleTimeout;            // negative: no limit
  std::size_t read_message_max = kReadMessageMax;  // bytes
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
