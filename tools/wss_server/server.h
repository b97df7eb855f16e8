#pragma once

// A TLS WebSocket server: it accepts connections, runs TLS and reads the opening request of each,
// lets its owner refuse it with any HTTP status, leave it unanswered or accept it, then delivers
// the messages received and sends the queued ones one at a time. Everything runs on the Asio I/O
// context the owner gives and runs; the hooks are called there, and every method of the server
// and its sessions must be called there too (Listen, local_endpoint and Start also before the
// context runs).

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/utils/duration.h"
#include "lib/utils/error.h"
#include "lib/websocket/connection_interface.h"
#include "lib/websocket/sign/sign.h"

namespace corvqxia::tools::wss {

// An opening request as the server received it.
struct UpgradeRequest {
  std::uint64_t session = 0;
  std::string peer;  // the client's address, "HOST:PORT"
  std::string method;
  std::string target;       // path and query
  std::string server_name;  // the TLS server name the client sent; empty when none
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool is_upgrade = false;  // a well-formed WebSocket upgrade

  // The first value of a header, matched without regard to case; empty when absent.
  std::string Header(std::string_view name) const;
  // The request as the signing utilities see it.
  websocket::sign::Request ToSignRequest() const;
};

// The answer to an opening request: kAcceptUpgrade, any other HTTP status (sent with an empty
// body, then the connection is closed), or kNeverAnswer (the connection is held open, unanswered,
// until the server stops).
inline constexpr int kAcceptUpgrade = 101;
inline constexpr int kNeverAnswer = 0;

struct UpgradeAnswer {
  int status = kAcceptUpgrade;
  // Whether an accepted session reads. One that does not leaves pings unanswered and messages
  // unread while TCP stays open, as a peer that vanished without closing the connection.
  bool read = true;
  // With another status than kAcceptUpgrade and kNeverAnswer: the file sent as the body (a plain
  // HTTPS download), then the connection is closed. A file that cannot be opened gets 404.
  std::string file{};
};

class Session;

// What the owner decides and learns, called on the I/O context.
class SessionHooks {
 public:
  virtual ~SessionHooks() = default;
  // A TCP connection was accepted.
  virtual void OnConnected(Session&) {}
  virtual UpgradeAnswer OnUpgrade(Session& session, const UpgradeRequest& request) = 0;
  // The upgrade was accepted: the session is open.
  virtual void OnOpened(Session&) {}
  virtual void OnMessage(Session& session, const websocket::WsMessage& message) = 0;
  // The session ended, once for every connection: `reason` says why, empty after a refusal sent
  // or a close by the server.
  virtual void OnEnded(Session&, const std::string& /*reason*/) {}
};

struct ServerOptions {
  // The time TLS and the opening request may take; negative for no limit.
  Duration handshake_limit = kNoLimit;
  // The largest message a read accepts; 0 for no limit.
  std::size_t read_message_max = 0;
  // Once open, Beast's suggested server time limits (pings to a quiet client, a closing handshake
  // that must end) instead of none.
  bool idle_pings = false;
};

class Server;

// One connection, owned by the server until it ends.
class Session {
 public:
  virtual ~Session() = default;
  virtual std::uint64_t id() const = 0;
  virtual const std::string& peer() const = 0;
  // Whether the upgrade was accepted and the connection has not ended.
  virtual bool open() const = 0;
  // Queues a message; messages go out one at a time, in order. Dropped when the session is not
  // open.
  virtual void Send(websocket::WsMessage message) = 0;
  // Reads no message after the one being handled (called from OnMessage) or, called elsewhere,
  // after the next one: what the peer sends from then on waits unread in the connection, as with
  // a server that stopped reading, until the session is closed.
  virtual void StopReading() = 0;
  // Closes the connection without a closing handshake; the session then ends.
  virtual void Close() = 0;
};

class Server {
 public:
  // Listens on `endpoint` (port 0 picks a free one) with the TLS certificate chain and key in
  // PEM. `hooks` must outlive the server. Accepts once Start is called.
  static Result<std::unique_ptr<Server>> Listen(boost::asio::io_context& io,
                                                const boost::asio::ip::tcp::endpoint& endpoint,
                                                const std::string& certificate_pem,
                                                const std::string& private_key_pem,
                                                SessionHooks& hooks, ServerOptions options = {});
  // Stops. Destroy the server only once the I/O context has run what stopping left (the sessions'
  // operations end with errors as their sockets close).
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  boost::asio::ip::tcp::endpoint local_endpoint() const;

  void Start();
  // The session of that id, while it has not ended; null otherwise.
  Session* Find(std::uint64_t id);
  // Every session that has not ended.
  std::vector<Session*> Sessions();
  // Closes every connection at once, without a closing handshake.
  void CloseAll();
  // Stops accepting and closes every connection.
  void Stop();

 private:
  struct Impl;
  friend class SessionImpl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "HOST:PORT", or "[HOST]:PORT" for IPv6.
std::string FormatEndpoint(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace corvqxia::tools::wss
