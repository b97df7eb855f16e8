#include "lib/websocket/dial.h"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <functional>
#include <future>
#include <optional>

#include "lib/crypto/base64.h"
#include "lib/runtime/thread_entry.h"
#include "lib/utils/mutex.h"

namespace corvqxia::websocket {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;
// Asio's TLS stream rather than Beast's wrapper of it: clang finds Beast 1.81's teardown hooks for
// the wrapper ambiguous.
using Stream = ws::stream<asio::ssl::stream<beast::tcp_stream>>;

// The failure of one step, with the operating system's code when there is one.
Error StepError(std::string_view step, const beast::error_code& ec) {
  Error cause = ec.category() == boost::system::system_category()
                    ? Error::System(ec.value(), ec.message())
                    : Error::New(ec.message());
  return Error::Prefix(std::string(step), std::move(cause));
}

Error ClosedError() { return Error::New("websocket: use of closed connection"); }

// The WebSocket time limits: none, or the idle limit with pings.
ws::stream_base::timeout NoTimeout() {
  return {ws::stream_base::none(), ws::stream_base::none(), false};
}

ws::stream_base::timeout IdleTimeout(Duration idle) {
  if (idle < Duration::zero()) return NoTimeout();
  return {ws::stream_base::none(), std::chrono::duration_cast<ws::stream_base::duration>(idle),
          true};
}

bool IsIpAddress(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// A client WebSocket over TLS whose I/O runs on the threads that call it, one at a time: a caller
// runs the I/O until its own operation completes, while a concurrent caller waits until the
// running one completes its operation for it or hands the I/O over. A lone caller thus reads and
// writes without waking another thread, which would cost more than the TLS and the framing of a
// small message. Beast allows one read and one write in flight at a time, and the locks keep it so.
class BeastConnection final : public ConnectionInterface {
 public:
  explicit BeastConnection(const DialOptions& options)
      : work_(asio::make_work_guard(io_)),
        tls_(asio::ssl::context::tls_client),
        read_timeout_(IdleTimeout(options.idle_timeout)) {
    // Without the default trust store every certificate fails to verify, which the handshake
    // reports; so a failure to load it needs no check of its own.
    boost::system::error_code ignored;
    tls_.set_default_verify_paths(ignored);
    tls_.set_verify_mode(asio::ssl::verify_peer, ignored);
    SSL_CTX_set_min_proto_version(tls_.native_handle(), TLS1_2_VERSION);
    ws_.emplace(io_, tls_);
    ws_->read_message_max(options.read_message_max);
  }

  // The last owner is the only caller left: it closes the socket and runs what is still queued.
  ~BeastConnection() override {
    asio::post(io_, [this] { closeOnIo(); });
    work_.reset();
    while (runtime::RunGuarded("websocket io", [this] { io_.run(); })) closeOnIo();
  }

  Result<WsMessage> ReadMessage() override {
    MutexLock lock(read_lock_);
    return perform<Result<WsMessage>>([this](Outcome<Result<WsMessage>>& done) {
      if (closed_) return deliver(done, Result<WsMessage>(ClosedError()));
      // The idle limit runs while the read waits only: between reads the caller may be busy for
      // longer, and the answer to a ping would meanwhile sit unread.
      ws_->set_option(read_timeout_);
      ws_->async_read(read_buffer_, [this, &done](beast::error_code ec, std::size_t) {
        ws_->set_option(NoTimeout());
        if (ec) return deliver(done, Result<WsMessage>(readError(ec)));
        WsMessage message{ws_->got_text() ? MessageType::kText : MessageType::kBinary,
                          beast::buffers_to_string(read_buffer_.data())};
        read_buffer_.consume(read_buffer_.size());
        deliver(done, Result<WsMessage>(std::move(message)));
      });
    });
  }

  Error WriteMessage(MessageType type, std::string_view data) override {
    MutexLock lock(write_lock_);
    return perform<Error>([this, type, data](Outcome<Error>& done) {
      if (closed_) return deliver(done, ClosedError());
      ws_->text(type == MessageType::kText);
      ws_->async_write(asio::buffer(data.data(), data.size()),
                       [this, &done](beast::error_code ec, std::size_t) {
                         if (!ec) return deliver(done, Error());
                         deliver(done, closed_ ? ClosedError() : StepError("websocket write", ec));
                       });
    });
  }

  void Close() override {
    perform<bool>([this](Outcome<bool>& done) {
      closeOnIo();
      deliver(done, true);
    });
  }

  // Runs the I/O on the calling thread, taking turns with other callers, until `done` (called with
  // turn_lock_ held) holds.
  void Await(const std::function<bool()>& done) {
    {
      MutexLock hold(turn_lock_);
      turn_changed_.wait(turn_lock_, [&]() REQUIRES(turn_lock_) { return done() || !io_taken_; });
      if (done()) return;
      io_taken_ = true;
    }
    runTurn(done);
  }

  asio::io_context& io() { return io_; }
  Stream& stream() { return *ws_; }

  // Closes the socket, which ends every operation in flight. By the thread that runs the I/O only.
  void closeOnIo() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ignored;
    beast::get_lowest_layer(*ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(*ws_).close();
  }

 private:
  // Where a handler leaves the result of an operation for the caller that waits for it.
  template <typename T>
  using Outcome = std::optional<T>;

  // Starts an operation with `start` on the I/O and returns what it delivers. A caller that finds
  // the I/O free starts it at once, without a trip through the I/O's queue.
  template <typename T, typename Start>
  T perform(Start start) {
    Outcome<T> done;
    const auto delivered = [&]() REQUIRES(turn_lock_) { return done.has_value(); };
    bool own_turn = false;
    {
      MutexLock hold(turn_lock_);
      own_turn = !io_taken_;
      io_taken_ = true;
    }
    if (own_turn) {
      runGuarded([&] { start(done); });
      runTurn(delivered);
    } else {
      asio::post(io_, [&start, &done] { start(done); });
      Await(delivered);
    }
    return std::move(*done);
  }

  // Runs `work` of the I/O; one that throws ends the connection, not the process: the socket is
  // closed, so the operations of the connection fail from then on.
  void runGuarded(const std::function<void()>& work) {
    if (runtime::RunGuarded("websocket io", work)) closeOnIo();
  }

  // Runs the I/O, whose turn the caller holds, until `done` (called with turn_lock_ held) holds,
  // then hands the turn on.
  void runTurn(const std::function<bool()>& done) {
    for (bool finished = false; !finished;) {
      {
        MutexLock hold(turn_lock_);
        finished = done();
        if (finished) io_taken_ = false;
      }
      if (!finished) runGuarded([this] { io_.run_one(); });
    }
    // Another caller may be waiting for its turn.
    turn_changed_.notify_all();
  }

  template <typename T>
  void deliver(Outcome<T>& done, T value) {
    {
      MutexLock hold(turn_lock_);
      done = std::move(value);
    }
    turn_changed_.notify_all();
  }

  Error readError(const beast::error_code& ec) const {
    if (closed_) return ClosedError();
    if (ec == ws::error::closed) {
      const ws::close_reason& reason = ws_->reason();
      return Error::New(fmt::format("websocket: close {} {}", static_cast<int>(reason.code),
                                    std::string_view(reason.reason.data(), reason.reason.size())));
    }
    return StepError("websocket read", ec);
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::ssl::context tls_;
  const ws::stream_base::timeout read_timeout_;
  std::optional<Stream> ws_;  // made once tls_ is set up
  beast::flat_buffer read_buffer_;
  bool closed_ = false;  // by the thread that runs the I/O only
  Mutex read_lock_;
  Mutex write_lock_;
  Mutex turn_lock_;
  std::condition_variable_any turn_changed_;
  bool io_taken_ GUARDED_BY(turn_lock_) = false;  // a caller runs the I/O
};

// The opening of one connection, step by step on the connection's I/O, which the dialing thread
// runs. Every step starts
// by checking its error; the deadline and a cancellation close the socket, which makes the step in
// flight fail, and the outcome is decided at once.
class Dialer : public std::enable_shared_from_this<Dialer> {
 public:
  Dialer(BeastConnection& connection, const DialRequest& request, Duration limit)
      : connection_(connection),
        request_(request),
        limit_(limit),
        resolver_(connection.io()),
        deadline_(connection.io()) {}

  std::future<DialResult> result() { return promise_.get_future(); }

  void Start() {
    guard([this] { start(); });
  }

  // Ends the opening with `reason`. On the connection's I/O only.
  void Abort(Error reason) {
    if (done_) return;
    finish(std::move(reason));
    resolver_.cancel();
    connection_.closeOnIo();
  }

 private:
  // Runs one step of the opening. What the HTTP or WebSocket layer throws in it (a header too
  // large for it, memory) ends the opening with an error instead of leaving the connection's I/O,
  // whose guard would close the connection without an outcome.
  template <typename Body>
  void guard(Body body) {
    try {
      body();
    } catch (const std::exception& e) {
      Abort(Error::Prefix("websocket dial", Error::New(e.what())));
    }
  }

  // The completion handler that runs `step` of this opening, guarded.
  template <typename... Args>
  auto handler(void (Dialer::*step)(Args...)) {
    return [self = shared_from_this(), step](Args... args) {
      self->guard([&] { ((*self).*step)(std::forward<Args>(args)...); });
    };
  }

  void start() {
    if (limit_ >= Duration::zero()) {
      deadline_.expires_after(limit_);
      deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec) {
          self->Abort(Error::New(fmt::format(
              "timeout: the opening handshake took longer than {} ms",
              std::chrono::duration_cast<std::chrono::milliseconds>(self->limit_).count())));
        }
      });
    }
    // Through a proxy, only the proxy's name is looked up; it resolves the target itself.
    const std::string port = request_.proxy
                                 ? (request_.proxy->port.empty() ? "80" : request_.proxy->port)
                                 : request_.port;
    resolver_.async_resolve(firstHop(), port, handler(&Dialer::onResolve));
  }

  std::string targetHostPort() const {
    return fmt::format("{}:{}", BracketIpv6(request_.host), request_.port);
  }

  // The host of the first TCP connection: the proxy's or the target's.
  const std::string& firstHop() const {
    return request_.proxy ? request_.proxy->host : request_.host;
  }

  void onResolve(beast::error_code ec, tcp::resolver::results_type endpoints) {
    if (done_) return;
    if (ec) return finish(StepError(fmt::format("dial tcp: lookup {}", firstHop()), ec));
    beast::get_lowest_layer(connection_.stream())
        .async_connect(endpoints, handler(&Dialer::onConnect));
  }

  void onConnect(beast::error_code ec, const tcp::endpoint&) {
    if (done_) return;
    if (ec) return finish(StepError(fmt::format("dial tcp {}", firstHop()), ec));
    // Messages are small and answered: send each at once.
    beast::error_code ignored;
    beast::get_lowest_layer(connection_.stream()).socket().set_option(tcp::no_delay(true), ignored);
    if (request_.proxy) return startProxyConnect();
    startTls();
  }

  void startProxyConnect() {
    const std::string target = targetHostPort();
    proxy_request_ = {http::verb::connect, target, 11};
    proxy_request_.set(http::field::host, target);
    const Url& proxy = *request_.proxy;
    if (!proxy.user.empty() || proxy.has_password) {
      proxy_request_.set(
          http::field::proxy_authorization,
          "Basic " + crypto::Base64Encode(crypto::AsBytes(proxy.user + ":" + proxy.password)));
    }
    http::async_write(beast::get_lowest_layer(connection_.stream()), proxy_request_,
                      handler(&Dialer::onProxyWrite));
  }

  void onProxyWrite(beast::error_code ec, std::size_t) {
    if (done_) return;
    if (ec) return finish(StepError("proxy CONNECT", ec));
    // The answer to CONNECT has no body: read its header only.
    proxy_response_.skip(true);
    http::async_read(beast::get_lowest_layer(connection_.stream()), proxy_buffer_, proxy_response_,
                     handler(&Dialer::onProxyRead));
  }

  void onProxyRead(beast::error_code ec, std::size_t) {
    if (done_) return;
    if (ec) return finish(StepError("proxy CONNECT", ec));
    const auto& response = proxy_response_.get();
    if (response.result_int() / 100 != 2) {
      return finish(
          Error::New(fmt::format("proxy CONNECT {}: HTTP {} {}", targetHostPort(),
                                 response.result_int(), std::string_view(response.reason()))));
    }
    if (proxy_buffer_.size() != 0) {
      return finish(Error::New("proxy CONNECT: data from the proxy before the TLS handshake"));
    }
    startTls();
  }

  void startTls() {
    SSL* ssl = connection_.stream().next_layer().native_handle();
    const std::string& host = request_.host;
    // The server name goes out for names only; addresses are checked against the certificate's
    // IP entries.
    const bool named = !IsIpAddress(host);
    const bool set = named ? SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 &&
                                 SSL_set1_host(ssl, host.c_str()) == 1
                           : X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
    if (!set) return finish(Error::New(fmt::format("tls: cannot verify the name {}", host)));
    connection_.stream().next_layer().async_handshake(asio::ssl::stream_base::client,
                                                      handler(&Dialer::onTlsHandshake));
  }

  void onTlsHandshake(beast::error_code ec) {
    if (done_) return;
    if (ec) {
      const long verify = SSL_get_verify_result(connection_.stream().next_layer().native_handle());
      if (verify != X509_V_OK) {
        return finish(Error::Prefix(
            "tls handshake", Error::New(fmt::format("{}: {}", ec.message(),
                                                    X509_verify_cert_error_string(verify)))));
      }
      return finish(StepError("tls handshake", ec));
    }
    Stream& stream = connection_.stream();
    stream.set_option(
        ws::stream_base::decorator([headers = request_.headers](ws::request_type& upgrade) {
          for (const auto& [name, value] : headers) upgrade.set(name, value);
        }));
    stream.async_handshake(upgrade_response_, request_.authority, request_.target,
                           handler(&Dialer::onUpgrade));
  }

  void onUpgrade(beast::error_code ec) {
    if (done_) return;
    if (ec == ws::error::upgrade_declined) {
      const int status = upgrade_response_.result_int();
      return finish(
          Error::Wrap("websocket: bad handshake",
                      Error::New(fmt::format("HTTP {} {}", status,
                                             std::string_view(upgrade_response_.reason())))),
          status);
    }
    if (ec) return finish(StepError("websocket handshake", ec));
    finish(Error());
  }

  void finish(Error error, int http_status = 0) {
    if (done_) return;
    done_ = true;
    deadline_.cancel();
    promise_.set_value(DialResult{nullptr, std::move(error), http_status});
  }

  BeastConnection& connection_;
  const DialRequest request_;
  const Duration limit_;
  tcp::resolver resolver_;
  asio::steady_timer deadline_;
  http::request<http::empty_body> proxy_request_;
  http::response_parser<http::empty_body> proxy_response_;
  beast::flat_buffer proxy_buffer_;
  ws::response_type upgrade_response_;
  bool done_ = false;
  std::promise<DialResult> promise_;
};

}  // namespace

DialResult DialWebsocket(const DialRequest& request, const DialOptions& options) {
  auto connection = std::make_shared<BeastConnection>(options);
  auto dialer = std::make_shared<Dialer>(*connection, request, options.handshake_timeout);
  std::future<DialResult> outcome = dialer->result();
  asio::post(connection->io(), [dialer] { dialer->Start(); });
  {
    const std::stop_callback on_cancel(options.cancel, [&connection, dialer] {
      asio::post(connection->io(), [dialer] { dialer->Abort(Error::New("dial cancelled")); });
    });
    connection->Await(
        [&] { return outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  }
  DialResult result = outcome.get();
  if (result.error.ok()) result.connection = std::move(connection);
  return result;
}

}  // namespace corvqxia::websocket
