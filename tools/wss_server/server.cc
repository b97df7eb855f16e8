#include "tools/wss_server/server.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>
#include <deque>
#include <optional>

namespace corvqxia::tools::wss {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;

// The largest body an opening request may carry.
constexpr std::size_t kUpgradeBodyLimit = 64 * 1024;

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string FormatEndpoint(const tcp::endpoint& endpoint) {
  const std::string host = endpoint.address().to_string();
  const std::string port = std::to_string(endpoint.port());
  return endpoint.address().is_v6() ? "[" + host + "]:" + port : host + ":" + port;
}

std::string UpgradeRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return {};
}

websocket::sign::Request UpgradeRequest::ToSignRequest() const {
  websocket::sign::Request request;
  request.method = method;
  request.host = Header("Host");
  const std::size_t query = target.find('?');
  request.path = target.substr(0, query);
  if (query != std::string::npos) request.raw_query = target.substr(query + 1);
  request.headers = headers;
  request.body = body;
  return request;
}

class SessionImpl;

struct Server::Impl {
  Impl(asio::io_context& context, SessionHooks& session_hooks, ServerOptions server_options)
      : io(context),
        tls(asio::ssl::context::tls_server),
        acceptor(context),
        hooks(session_hooks),
        options(server_options) {}

  void acceptNext();
  void ended(std::uint64_t id) { sessions.erase(id); }

  asio::io_context& io;
  asio::ssl::context tls;
  tcp::acceptor acceptor;
  SessionHooks& hooks;
  const ServerOptions options;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::shared_ptr<SessionImpl>> sessions;  // every unfinished connection
};

// One connection: TLS, the opening request and its answer, then reading messages and writing the
// queued ones one at a time.
class SessionImpl final : public Session, public std::enable_shared_from_this<SessionImpl> {
 public:
  SessionImpl(Server::Impl& server, std::uint64_t id, tcp::socket socket)
      : server_(server), id_(id), ws_(std::move(socket), server.tls) {
    beast::error_code ec;
    const tcp::endpoint peer = beast::get_lowest_layer(ws_).socket().remote_endpoint(ec);
    peer_ = ec ? std::string("unknown peer") : FormatEndpoint(peer);
  }

  std::uint64_t id() const override { return id_; }
  const std::string& peer() const override { return peer_; }
  bool open() const override { return open_; }

  void Start() {
    server_.hooks.OnConnected(*this);
    if (server_.options.handshake_limit >= Duration::zero()) {
      beast::get_lowest_layer(ws_).expires_after(
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
              server_.options.handshake_limit));
    }
    ws_.next_layer().async_handshake(
        asio::ssl::stream_base::server,
        beast::bind_front_handler(&SessionImpl::onTlsHandshake, shared_from_this()));
  }

  void Send(websocket::WsMessage message) override {
    if (!open_) return;
    outgoing_.push_back(std::move(message));
    if (outgoing_.size() == 1) writeNext();
  }

  void StopReading() override { reads_ = false; }

  void Close() override {
    closeSocket();
    // A session that reads nothing has no read for the closing to fail, which would end it. The
    // server may drop its last reference as it ends.
    if (open_ && !reading_) {
      const std::shared_ptr<SessionImpl> self = shared_from_this();
      end("");
    }
  }

 private:
  void onTlsHandshake(beast::error_code ec) {
    if (ec) return end("TLS handshake: " + ec.message());
    parser_.emplace();
    parser_->body_limit(kUpgradeBodyLimit);
    http::async_read(ws_.next_layer(), buffer_, *parser_,
                     beast::bind_front_handler(&SessionImpl::onRequest, shared_from_this()));
  }

  void onRequest(beast::error_code ec, std::size_t) {
    if (ec) return end("opening request: " + ec.message());
    const http::request<http::string_body>& request = parser_->get();
    UpgradeRequest seen;
    seen.session = id_;
    seen.peer = peer_;
    seen.method = std::string(request.method_string());
    seen.target = std::string(request.target());
    const char* server_name =
        SSL_get_servername(ws_.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name);
    if (server_name != nullptr) seen.server_name = server_name;
    for (const auto& field : request) {
      seen.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    seen.body = request.body();
    seen.is_upgrade = ws::is_upgrade(request);
    const UpgradeAnswer answer = server_.hooks.OnUpgrade(*this, seen);
    if (answer.status == kNeverAnswer) return;  // held open, unanswered, until the server stops
    if (answer.status == kAcceptUpgrade) {
      reads_ = answer.read;
      beast::get_lowest_layer(ws_).expires_never();
      if (server_.options.idle_pings) {
        ws_.set_option(ws::stream_base::timeout::suggested(beast::role_type::server));
      }
      ws_.read_message_max(server_.options.read_message_max);
      ws_.async_accept(request,
                       beast::bind_front_handler(&SessionImpl::onAccept, shared_from_this()));
      return;
    }
    if (!answer.file.empty() && sendFile(answer)) return;
    refusal_.version(11);
    refusal_.result(static_cast<unsigned>(answer.file.empty() ? answer.status : 404));
    refusal_.keep_alive(false);
    refusal_.prepare_payload();
    http::async_write(
        ws_.next_layer(), refusal_,
        [self = shared_from_this()](beast::error_code, std::size_t) { self->end(""); });
  }

  // Sends the file of `answer` with its status; false when the file cannot be opened.
  bool sendFile(const UpgradeAnswer& answer) {
    beast::error_code ec;
    http::file_body::value_type body;
    body.open(answer.file.c_str(), beast::file_mode::scan, ec);
    if (ec) return false;
    file_.emplace(static_cast<http::status>(answer.status), 11, std::move(body));
    file_->set(http::field::content_type, "application/octet-stream");
    file_->keep_alive(false);
    file_->prepare_payload();
    http::async_write(
        ws_.next_layer(), *file_,
        [self = shared_from_this()](beast::error_code, std::size_t) { self->end(""); });
    return true;
  }

  void onAccept(beast::error_code ec) {
    if (ec) return end("WebSocket accept: " + ec.message());
    open_ = true;
    server_.hooks.OnOpened(*this);
    if (reads_) readNext();
  }

  void readNext() {
    reading_ = true;
    ws_.async_read(incoming_, beast::bind_front_handler(&SessionImpl::onRead, shared_from_this()));
  }

  // A read stays in progress until its message has been handled, so that a Close from OnMessage
  // leaves the ending to what follows it.
  void onRead(beast::error_code ec, std::size_t) {
    if (ec) {
      reading_ = false;
      return end(ec.message());
    }
    const websocket::WsMessage message{
        ws_.got_text() ? websocket::MessageType::kText : websocket::MessageType::kBinary,
        beast::buffers_to_string(incoming_.data())};
    incoming_.consume(incoming_.size());
    server_.hooks.OnMessage(*this, message);
    reading_ = false;
    if (!open_) return;
    if (reads_) return readNext();
    // Reading stopped: a session closed meanwhile has no read left to end it.
    if (!beast::get_lowest_layer(ws_).socket().is_open()) end("");
  }

  void writeNext() {
    ws_.text(outgoing_.front().type == websocket::MessageType::kText);
    ws_.async_write(asio::buffer(outgoing_.front().data),
                    beast::bind_front_handler(&SessionImpl::onWrite, shared_from_this()));
  }

  void onWrite(beast::error_code ec, std::size_t) {
    outgoing_.pop_front();
    if (ec) return end(ec.message());
    if (open_ && !outgoing_.empty()) writeNext();
  }

  void closeSocket() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
  }

  // Ends the session once.
  void end(const std::string& reason) {
    if (ended_) return;
    ended_ = true;
    closeSocket();
    // The message being written (the first) stays until its write completes: the write still
    // refers to it.
    if (!outgoing_.empty()) outgoing_.resize(1);
    server_.hooks.OnEnded(*this, reason);
    open_ = false;
    server_.ended(id_);
  }

  Server::Impl& server_;
  const std::uint64_t id_;
  ws::stream<asio::ssl::stream<beast::tcp_stream>> ws_;
  std::string peer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::empty_body> refusal_;
  std::optional<http::response<http::file_body>> file_;
  beast::flat_buffer incoming_;
  std::deque<websocket::WsMessage> outgoing_;
  bool reads_ = true;
  bool reading_ = false;  // a read is in progress or its message is being handled
  bool open_ = false;
  bool ended_ = false;
};

void Server::Impl::acceptNext() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;  // the acceptor was closed
    // Messages are small and answered: send each at once.
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    const std::uint64_t id = next_id++;
    auto session = std::make_shared<SessionImpl>(*this, id, std::move(socket));
    sessions.emplace(id, session);
    session->Start();
    acceptNext();
  });
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { Stop(); }

Result<std::unique_ptr<Server>> Server::Listen(asio::io_context& io, const tcp::endpoint& endpoint,
                                               const std::string& certificate_pem,
                                               const std::string& private_key_pem,
                                               SessionHooks& hooks, ServerOptions options) {
  auto impl = std::make_unique<Impl>(io, hooks, options);
  beast::error_code ec;
  impl->tls.use_certificate_chain(asio::buffer(certificate_pem), ec);
  if (!ec) impl->tls.use_private_key(asio::buffer(private_key_pem), asio::ssl::context::pem, ec);
  if (ec) return Error::New("loading the server certificate: " + ec.message());
  tcp::acceptor& acceptor = impl->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return Error::System(ec.value(), "listen on " + FormatEndpoint(endpoint) + ": " + ec.message());
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

tcp::endpoint Server::local_endpoint() const {
  beast::error_code ignored;
  return impl_->acceptor.local_endpoint(ignored);
}

void Server::Start() { impl_->acceptNext(); }

Session* Server::Find(std::uint64_t id) {
  const auto found = impl_->sessions.find(id);
  return found == impl_->sessions.end() ? nullptr : found->second.get();
}

std::vector<Session*> Server::Sessions() {
  std::vector<Session*> sessions;
  for (const auto& [id, session] : impl_->sessions) sessions.push_back(session.get());
  return sessions;
}

void Server::CloseAll() {
  // Closing makes each session end once its operation in flight completes; they stay in the map
  // until then.
  for (Session* session : Sessions()) session->Close();
}

void Server::Stop() {
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
  CloseAll();
}

}  // namespace corvqxia::tools::wss
