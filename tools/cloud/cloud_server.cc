#include "tools/cloud/cloud_server.h"

#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <charconv>
#include <chrono>
#include <csignal>
#include <deque>
#include <map>
#include <optional>

#include "lib/platform/file.h"
#include "tools/cloud/admin_api.h"
#include "tools/cloud/credentials.h"
#include "tools/cloud/device_exchange.h"
#include "tools/cloud/upgrade_check.h"

namespace corvqxia::tools::cloud {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;

using namespace std::chrono_literals;

// Time limits before a connection is established: TLS and the opening request, or one
// administration request.
constexpr auto kHandshakeLimit = 30s;
constexpr std::size_t kUpgradeBodyLimit = 64 * 1024;
constexpr std::size_t kAdminBodyLimit = 1024 * 1024;
constexpr std::size_t kMessageLimit = 64 * 1024 * 1024;

struct Ports {
  std::string Listen;
  std::string Admin;
  std::string Ca;

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("listen", &Ports::Listen),
                            protocol::Field("admin", &Ports::Admin),
                            protocol::Field("ca", &Ports::Ca));
  }
};

std::string FormatEndpoint(const tcp::endpoint& endpoint) {
  const std::string host = endpoint.address().to_string();
  const std::string port = std::to_string(endpoint.port());
  return endpoint.address().is_v6() ? "[" + host + "]:" + port : host + ":" + port;
}

std::shared_ptr<spdlog::logger> StandardOutputLogger() {
  auto log = std::make_shared<spdlog::logger>("corvqxia-cloud",
                                              std::make_shared<spdlog::sinks::stdout_sink_mt>());
  log->set_pattern("%Y-%m-%dT%H:%M:%S.%eZ %l %v", spdlog::pattern_time_type::utc);
  log->flush_on(spdlog::level::info);
  return log;
}

std::int64_t NowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Error Bind(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, std::string_view what) {
  beast::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return Error::System(ec.value(),
                         fmt::format("{} {}: {}", what, FormatEndpoint(endpoint), ec.message()));
  }
  return {};
}

// The request as the signing utilities see it.
websocket::sign::Request SignRequestOf(const http::request<http::string_body>& request) {
  websocket::sign::Request sign_request;
  sign_request.method = std::string(request.method_string());
  sign_request.host = std::string(request[http::field::host]);
  const std::string_view target = request.target();
  const std::size_t query = target.find('?');
  sign_request.path = std::string(target.substr(0, query));
  if (query != std::string_view::npos)
    sign_request.raw_query = std::string(target.substr(query + 1));
  for (const auto& field : request) {
    sign_request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  sign_request.body = request.body();
  return sign_request;
}

}  // namespace

Result<HostPort> ParseHostPort(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return Error::New(fmt::format("address {:?} is not HOST:PORT", text));
  }
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  HostPort result;
  const auto [end, ec] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), result.port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size()) {
    return Error::New(fmt::format("address {:?} has no valid port", text));
  }
  result.host = host == "localhost" ? "127.0.0.1" : std::string(host);
  beast::error_code bad;
  asio::ip::make_address(result.host, bad);
  if (bad) return Error::New(fmt::format("address {:?} has no IP address or localhost", text));
  return result;
}

// Something the server closes when it stops.
class Closable {
 public:
  virtual ~Closable() = default;
  virtual void Close() = 0;
};

struct CloudServer::Impl : DeviceLinks {
  Impl(std::shared_ptr<spdlog::logger> logger, std::unique_ptr<DeviceRegistry> devices)
      : tls(asio::ssl::context::tls_server),
        device_acceptor(io),
        admin_acceptor(io),
        signals(io),
        log(std::move(logger)),
        registry(std::move(devices)),
        admin_api(*registry, *this, *log) {}

  void acceptDevices();
  void acceptAdmin();
  std::uint64_t track(std::weak_ptr<Closable> connection) {
    open.emplace(next_id, std::move(connection));
    return next_id++;
  }
  void untrack(std::uint64_t id) { open.erase(id); }
  void closeAll();

  // Makes `session` the device's connection, closing the one it replaces.
  void deviceConnected(const std::string& device_uuid, std::shared_ptr<DeviceSession> session);
  void deviceEnded(const std::string& device_uuid, const DeviceSession* session);

  bool IsConnected(std::string_view device_uuid) const override {
    return connected.find(device_uuid) != connected.end();
  }
  bool Send(std::string_view device_uuid, std::string envelope) override;
  void Disconnect(std::string_view device_uuid) override;

  // Everything below is used on the I/O thread only, apart from the registry and the logger,
  // which are safe on any thread.
  asio::io_context io{1};
  asio::ssl::context tls;
  tcp::acceptor device_acceptor;
  tcp::acceptor admin_acceptor;
  asio::signal_set signals;
  std::shared_ptr<spdlog::logger> log;
  std::unique_ptr<DeviceRegistry> registry;
  AdminApi admin_api;
  std::string listen_address;
  std::string admin_address;
  std::string ca_file;
  bool stopping = false;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::weak_ptr<Closable>> open;
  std::map<std::string, std::weak_ptr<DeviceSession>, std::less<>> connected;
};

// One device connection: TLS, the opening request and its check, then messages both ways, one
// write in flight at a time.
class CloudServer::DeviceSession : public Closable,
                                   public std::enable_shared_from_this<DeviceSession> {
 public:
  DeviceSession(Impl& server, tcp::socket socket)
      : server_(server), ws_(std::move(socket), server.tls) {
    beast::error_code ec;
    const tcp::endpoint peer = beast::get_lowest_layer(ws_).socket().remote_endpoint(ec);
    peer_ = ec ? std::string("unknown peer") : FormatEndpoint(peer);
  }

  void Start() {
    id_ = server_.track(weak_from_this());
    beast::get_lowest_layer(ws_).expires_after(kHandshakeLimit);
    ws_.next_layer().async_handshake(
        asio::ssl::stream_base::server,
        beast::bind_front_handler(&DeviceSession::onTlsHandshake, shared_from_this()));
  }

  // Queues an envelope; false when the connection is not open.
  bool Send(std::string envelope) {
    if (!open_) return false;
    server_.log->info("{}", OutgoingLogLine(device_uuid_, envelope));
    outgoing_.push_back(std::move(envelope));
    if (outgoing_.size() == 1) writeNext();
    return true;
  }

  void Close() override {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
  }

 private:
  void onTlsHandshake(beast::error_code ec) {
    if (ec) return end("TLS handshake: " + ec.message());
    parser_.emplace();
    parser_->body_limit(kUpgradeBodyLimit);
    http::async_read(ws_.next_layer(), buffer_, *parser_,
                     beast::bind_front_handler(&DeviceSession::onRequest, shared_from_this()));
  }

  void onRequest(beast::error_code ec, std::size_t) {
    if (ec) return end("opening request: " + ec.message());
    const http::request<http::string_body>& request = parser_->get();
    const websocket::sign::Request sign_request = SignRequestOf(request);
    if (sign_request.path != kWebsocketPath) {
      return refuse(http::status::not_found, fmt::format("no endpoint at {:?}", sign_request.path));
    }
    if (!ws::is_upgrade(request)) {
      return refuse(http::status::forbidden, "not a WebSocket upgrade");
    }
    const Result<std::string> device = CheckUpgrade(sign_request, *server_.registry);
    if (!device.ok()) return refuse(http::status::forbidden, device.error().Message());
    device_uuid_ = *device;
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(ws::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMessageLimit);
    ws_.async_accept(request,
                     beast::bind_front_handler(&DeviceSession::onAccept, shared_from_this()));
  }

  void refuse(http::status status, const std::string& reason) {
    server_.log->warn("refused a connection from {}: {} ({})", peer_, static_cast<unsigned>(status),
                      reason);
    refusal_.version(11);
    refusal_.result(status);
    refusal_.keep_alive(false);
    refusal_.prepare_payload();
    http::async_write(
        ws_.next_layer(), refusal_,
        [self = shared_from_this()](beast::error_code, std::size_t) { self->end(""); });
  }

  void onAccept(beast::error_code ec) {
    if (ec) return end("WebSocket accept: " + ec.message());
    open_ = true;
    server_.log->info("{} connected from {}", device_uuid_, peer_);
    server_.deviceConnected(device_uuid_, shared_from_this());
    readNext();
  }

  void readNext() {
    ws_.async_read(incoming_,
                   beast::bind_front_handler(&DeviceSession::onRead, shared_from_this()));
  }

  void onRead(beast::error_code ec, std::size_t) {
    if (ec) return end(ec.message());
    const std::string text = beast::buffers_to_string(incoming_.data());
    incoming_.consume(incoming_.size());
    if (!ws_.got_text()) {
      server_.log->warn("{} <<< dropped a binary message of {} bytes", device_uuid_, text.size());
    } else {
      for (std::string& reply : AnswerDeviceMessage(*server_.registry, device_uuid_, text,
                                                    NowMilliseconds(), *server_.log)) {
        Send(std::move(reply));
      }
    }
    readNext();
  }

  void writeNext() {
    ws_.text(true);
    ws_.async_write(asio::buffer(outgoing_.front()),
                    beast::bind_front_handler(&DeviceSession::onWrite, shared_from_this()));
  }

  void onWrite(beast::error_code ec, std::size_t) {
    if (ec) return end(ec.message());
    outgoing_.pop_front();
    if (!outgoing_.empty()) writeNext();
  }

  // Ends the session once; `reason` (empty for a refused request) is logged for a device that was
  // connected.
  void end(const std::string& reason) {
    if (ended_) return;
    ended_ = true;
    if (open_) {
      server_.log->info("{} disconnected: {}", device_uuid_, reason);
      server_.deviceEnded(device_uuid_, this);
    } else if (!reason.empty()) {
      server_.log->info("connection from {} ended: {}", peer_, reason);
    }
    open_ = false;
    outgoing_.clear();
    Close();
    server_.untrack(id_);
  }

  Impl& server_;
  ws::stream<asio::ssl::stream<beast::tcp_stream>> ws_;
  std::string peer_;
  std::uint64_t id_ = 0;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::empty_body> refusal_;
  beast::flat_buffer incoming_;
  std::deque<std::string> outgoing_;
  std::string device_uuid_;
  bool open_ = false;
  bool ended_ = false;
};

// One administration connection: requests answered one at a time, kept alive as the client asks.
class CloudServer::AdminSession : public Closable,
                                  public std::enable_shared_from_this<AdminSession> {
 public:
  AdminSession(Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}

  void Start() {
    id_ = server_.track(weak_from_this());
    readNext();
  }

  void Close() override {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

 private:
  void readNext() {
    parser_.emplace();
    parser_->body_limit(kAdminBodyLimit);
    stream_.expires_after(kHandshakeLimit);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&AdminSession::onRead, shared_from_this()));
  }

  void onRead(beast::error_code ec, std::size_t) {
    if (ec) return end();
    const http::request<http::string_body>& request = parser_->get();
    const AdminResponse answer = server_.admin_api.Handle(
        {std::string(request.method_string()), std::string(request.target()), request.body()});
    response_ = {};
    response_.version(request.version());
    response_.result(answer.status);
    response_.keep_alive(request.keep_alive());
    response_.set(http::field::content_type, "application/json");
    response_.body() = answer.body;
    response_.prepare_payload();
    http::async_write(stream_, response_,
                      beast::bind_front_handler(&AdminSession::onWrite, shared_from_this()));
  }

  void onWrite(beast::error_code ec, std::size_t) {
    if (ec || !response_.keep_alive()) return end();
    readNext();
  }

  void end() {
    if (ended_) return;
    ended_ = true;
    Close();
    server_.untrack(id_);
  }

  Impl& server_;
  beast::tcp_stream stream_;
  std::uint64_t id_ = 0;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
  bool ended_ = false;
};

void CloudServer::Impl::acceptDevices() {
  device_acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (!stopping) log->error("accepting a device connection: {}", ec.message());
      return;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<DeviceSession>(*this, std::move(socket))->Start();
    acceptDevices();
  });
}

void CloudServer::Impl::acceptAdmin() {
  admin_acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (!stopping) log->error("accepting an administration connection: {}", ec.message());
      return;
    }
    std::make_shared<AdminSession>(*this, std::move(socket))->Start();
    acceptAdmin();
  });
}

void CloudServer::Impl::closeAll() {
  stopping = true;
  beast::error_code ignored;
  device_acceptor.close(ignored);
  admin_acceptor.close(ignored);
  signals.cancel(ignored);
  // Closing makes each session end, which removes it from `open`: close a copy.
  const std::map<std::uint64_t, std::weak_ptr<Closable>> sessions = open;
  for (const auto& [id, weak] : sessions) {
    if (const std::shared_ptr<Closable> session = weak.lock()) session->Close();
  }
}

void CloudServer::Impl::deviceConnected(const std::string& device_uuid,
                                        std::shared_ptr<DeviceSession> session) {
  std::weak_ptr<DeviceSession>& slot = connected[device_uuid];
  if (const std::shared_ptr<DeviceSession> previous = slot.lock()) {
    log->info("{} connected again: closing its previous connection", device_uuid);
    previous->Close();
  }
  slot = session;
}

void CloudServer::Impl::deviceEnded(const std::string& device_uuid, const DeviceSession* session) {
  const auto found = connected.find(device_uuid);
  if (found == connected.end()) return;
  const std::shared_ptr<DeviceSession> current = found->second.lock();
  if (!current || current.get() == session) connected.erase(found);
}

bool CloudServer::Impl::Send(std::string_view device_uuid, std::string envelope) {
  const auto found = connected.find(device_uuid);
  if (found == connected.end()) return false;
  const std::shared_ptr<DeviceSession> session = found->second.lock();
  return session && session->Send(std::move(envelope));
}

void CloudServer::Impl::Disconnect(std::string_view device_uuid) {
  const auto found = connected.find(device_uuid);
  if (found == connected.end()) return;
  if (const std::shared_ptr<DeviceSession> session = found->second.lock()) session->Close();
}

CloudServer::CloudServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<CloudServer>> CloudServer::Open(CloudOptions options) {
  if (options.state_dir.empty()) return Error::New("no state folder");
  const Result<HostPort> listen = ParseHostPort(options.listen);
  if (!listen.ok()) return Error::Prefix("--listen", listen.error());
  const Result<HostPort> admin = ParseHostPort(options.admin);
  if (!admin.ok()) return Error::Prefix("--admin", admin.error());
  const asio::ip::address listen_ip = asio::ip::make_address(listen->host);
  const asio::ip::address admin_ip = asio::ip::make_address(admin->host);
  // The administration interface has no authentication: it never leaves the machine.
  if (!admin_ip.is_loopback()) {
    return Error::New(fmt::format("--admin: {} is not a loopback address", admin->host));
  }

  std::vector<std::string> names = {"localhost", "127.0.0.1", "::1"};
  if (!listen_ip.is_unspecified()) names.push_back(listen_ip.to_string());
  names.insert(names.end(), options.server_names.begin(), options.server_names.end());
  std::sort(names.begin() + 1, names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  const Result<ServerCredentials> credentials = LoadOrMakeCredentials(options.state_dir, names);
  if (!credentials.ok()) return credentials.error();
  Result<std::unique_ptr<DeviceRegistry>> registry = DeviceRegistry::Open(options.state_dir);
  if (!registry.ok()) return registry.error();

  auto impl = std::make_unique<Impl>(options.log ? options.log : StandardOutputLogger(),
                                     std::move(*registry));
  beast::error_code ec;
  impl->tls.use_certificate_chain(asio::buffer(credentials->certificate_pem), ec);
  if (!ec) {
    impl->tls.use_private_key(asio::buffer(credentials->private_key_pem), asio::ssl::context::pem,
                              ec);
  }
  if (ec) return Error::New("loading the server certificate: " + ec.message());
  impl->ca_file = credentials->ca_file;
  RETURN_IF_ERROR(Bind(impl->device_acceptor, tcp::endpoint(listen_ip, listen->port), "listen on"));
  RETURN_IF_ERROR(Bind(impl->admin_acceptor, tcp::endpoint(admin_ip, admin->port), "listen on"));
  impl->listen_address = FormatEndpoint(impl->device_acceptor.local_endpoint());
  impl->admin_address = FormatEndpoint(impl->admin_acceptor.local_endpoint());

  Result<std::string> ports =
      EncodeJson(Ports{impl->listen_address, impl->admin_address, impl->ca_file});
  if (!ports.ok()) return ports.error();
  RETURN_IF_ERROR(platform::WriteFileAtomically(platform::JoinPath(options.state_dir, kPortsFile),
                                                *ports + "\n", 0644));

  impl->acceptDevices();
  impl->acceptAdmin();
  impl->log->info("listening on wss://{}{} (administration on http://{})", impl->listen_address,
                  kWebsocketPath, impl->admin_address);
  return std::unique_ptr<CloudServer>(new CloudServer(std::move(impl)));
}

CloudServer::~CloudServer() {
  // Whatever Run left (or all of it, when Run never ran) ends here, on this thread.
  impl_->closeAll();
  impl_->io.restart();
  impl_->io.run();
}

const std::string& CloudServer::listen_address() const { return impl_->listen_address; }
const std::string& CloudServer::admin_address() const { return impl_->admin_address; }
const std::string& CloudServer::ca_file() const { return impl_->ca_file; }
DeviceRegistry& CloudServer::registry() { return *impl_->registry; }

void CloudServer::StopOnSignals() {
  impl_->signals.add(SIGINT);
  impl_->signals.add(SIGTERM);
  impl_->signals.async_wait([impl = impl_.get()](beast::error_code ec, int signal) {
    if (ec) return;  // cancelled by Stop
    impl->log->info("stopping on signal {}", signal);
    impl->closeAll();
  });
}

void CloudServer::Run() {
  impl_->io.run();
  impl_->log->info("stopped");
}

void CloudServer::Stop() {
  asio::post(impl_->io, [impl = impl_.get()] { impl->closeAll(); });
}

}  // namespace corvqxia::tools::cloud
