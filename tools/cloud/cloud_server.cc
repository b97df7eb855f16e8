#include "tools/cloud/cloud_server.h"

#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <chrono>
#include <csignal>
#include <map>
#include <optional>

#include "lib/platform/file.h"
#include "lib/protocol/message.h"
#include "tools/cloud/admin_api.h"
#include "tools/cloud/admin_token.h"
#include "tools/cloud/change_feed.h"
#include "tools/cloud/command_push.h"
#include "tools/cloud/console.h"
#include "tools/cloud/credentials.h"
#include "tools/cloud/device_exchange.h"
#include "tools/cloud/packages.h"
#include "tools/cloud/upgrade_check.h"
#include "tools/wss_server/server.h"

namespace corvqxia::tools::cloud {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

using namespace std::chrono_literals;

// Time limits before a connection is established: TLS and the opening request, or one
// administration request.
constexpr auto kHandshakeLimit = 30s;
constexpr std::size_t kAdminBodyLimit = 1024 * 1024;
constexpr std::size_t kMessageLimit = 64 * 1024 * 1024;
// How often the cloud looks for scheduled commands that are due.
constexpr auto kScheduleTick = 1s;
// The console's change events: the changes of this while make one event; at most this many
// browsers follow them.
constexpr auto kGatherChanges = 200ms;
constexpr std::size_t kMaxEventStreams = 16;

struct Ports {
  std::string Listen;
  std::string Admin;
  std::string Ca;
  std::string TokenFile;

  static constexpr auto JsonFields() {
    return protocol::Fields(
        protocol::Field("listen", &Ports::Listen), protocol::Field("admin", &Ports::Admin),
        protocol::Field("ca", &Ports::Ca), protocol::Field("token_file", &Ports::TokenFile));
  }
};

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
    return Error::System(
        ec.value(), fmt::format("{} {}: {}", what, wss::FormatEndpoint(endpoint), ec.message()));
  }
  return {};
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

struct CloudServer::Impl : DeviceLinks, wss::SessionHooks {
  Impl(std::shared_ptr<spdlog::logger> logger, std::unique_ptr<DeviceRegistry> devices,
       std::unique_ptr<UserDirectory> user_directory,
       std::unique_ptr<TenantDirectory> tenant_directory,
       std::unique_ptr<CommandDirectory> command_directory,
       std::unique_ptr<CommandResults> command_results, std::string packages_dir)
      : admin_acceptor(io),
        signals(io),
        schedule_timer(io),
        log(std::move(logger)),
        registry(std::move(devices)),
        users(std::move(user_directory)),
        tenants(std::move(tenant_directory)),
        commands(std::move(command_directory)),
        results(std::move(command_results)),
        exchange{*registry, *users, *tenants, *commands, *results, *this, *log},
        packages(std::move(packages_dir)),
        admin_api(exchange, NowMilliseconds, {packages, base_url}),
        feed(io, kGatherChanges, kMaxEventStreams) {}

  void acceptAdmin();
  // Starts the scheduled commands that are due, then waits for the next tick.
  void runSchedule();
  std::uint64_t track(std::weak_ptr<Closable> connection) {
    open.emplace(next_id, std::move(connection));
    return next_id++;
  }
  void untrack(std::uint64_t id) { open.erase(id); }
  void closeAll();

  // The device sessions: the opening request's check, then the device exchange.
  wss::UpgradeAnswer OnUpgrade(wss::Session& session, const wss::UpgradeRequest& request) override;
  void OnOpened(wss::Session& session) override;
  void OnMessage(wss::Session& session, const websocket::WsMessage& message) override;
  void OnEnded(wss::Session& session, const std::string& reason) override;
  // Queues an envelope to `session` and logs it.
  void sendTo(wss::Session& session, const std::string& device_uuid, std::string envelope);
  // The session of a connected device; null when none.
  wss::Session* sessionOf(std::string_view device_uuid) const;

  bool IsConnected(std::string_view device_uuid) const override {
    return connected.find(device_uuid) != connected.end();
  }
  bool Send(std::string_view device_uuid, std::string envelope) override;
  void Disconnect(std::string_view device_uuid) override;
  void DisconnectOnNext(std::string_view device_uuid, std::string channel) override {
    disconnect_on[std::string(device_uuid)] = std::move(channel);
  }
  void StopReadingAfterNext(std::string_view device_uuid, std::string channel) override {
    stop_reading_on[std::string(device_uuid)] = std::move(channel);
  }
  // The channel `armed` holds for the device when it is the channel of the message `text`; the
  // arming is then used up.
  static std::optional<std::string> takeArming(
      std::map<std::string, std::string, std::less<>>& armed, const std::string& device_uuid,
      std::string_view text);

  // Everything below is used on the I/O thread only, apart from the registry, the users, the
  // tenants, the commands, their results and the logger, which are safe on any thread.
  asio::io_context io{1};
  std::unique_ptr<wss::Server> devices;
  tcp::acceptor admin_acceptor;
  asio::signal_set signals;
  asio::steady_timer schedule_timer;
  std::shared_ptr<spdlog::logger> log;
  std::unique_ptr<DeviceRegistry> registry;
  std::unique_ptr<UserDirectory> users;
  std::unique_ptr<TenantDirectory> tenants;
  std::unique_ptr<CommandDirectory> commands;
  std::unique_ptr<CommandResults> results;
  ExchangeContext exchange;
  PackageShelf packages;
  // "https://HOST:PORT" of the devices' endpoint, once bound.
  std::string base_url;
  AdminApi admin_api;
  ChangeFeed feed;
  std::optional<AdminGuard> guard;  // set once the administration address is bound
  std::string listen_address;
  std::string admin_address;
  std::string ca_file;
  std::string admin_token_file;
  bool stopping = false;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::weak_ptr<Closable>> open;            // administration connections
  std::map<std::uint64_t, std::string> device_of;                   // accepted session -> device
  std::map<std::string, std::uint64_t, std::less<>> connected;      // device -> its session
  std::map<std::string, std::string, std::less<>> disconnect_on;    // device -> armed channel
  std::map<std::string, std::string, std::less<>> stop_reading_on;  // device -> armed channel
};

wss::UpgradeAnswer CloudServer::Impl::OnUpgrade(wss::Session& session,
                                                const wss::UpgradeRequest& request) {
  const auto refuse = [&](http::status status, const std::string& reason) {
    log->warn("refused a connection from {}: {} ({})", session.peer(),
              static_cast<unsigned>(status), reason);
    return wss::UpgradeAnswer{static_cast<int>(status)};
  };
  const websocket::sign::Request sign_request = request.ToSignRequest();
  if (request.method == "GET" && sign_request.path.starts_with(kPackagesPath)) {
    const std::string_view name =
        std::string_view(sign_request.path).substr(std::string_view(kPackagesPath).size());
    const Result<std::string> file = packages.Find(name);
    if (!file.ok()) return refuse(http::status::not_found, fmt::format("no package {:?}", name));
    log->info("sending package {} to {}", name, session.peer());
    return wss::UpgradeAnswer{
        .status = static_cast<int>(http::status::ok), .read = false, .file = *file};
  }
  if (sign_request.path != kWebsocketPath) {
    return refuse(http::status::not_found, fmt::format("no endpoint at {:?}", sign_request.path));
  }
  if (!request.is_upgrade) return refuse(http::status::forbidden, "not a WebSocket upgrade");
  const Result<std::string> device = CheckUpgrade(sign_request, *registry);
  if (!device.ok()) return refuse(http::status::forbidden, device.error().Message());
  device_of[session.id()] = *device;
  return {};
}

void CloudServer::Impl::OnOpened(wss::Session& session) {
  const std::string& device_uuid = device_of.at(session.id());
  log->info("{} connected from {}", device_uuid, session.peer());
  const auto previous = connected.find(device_uuid);
  if (previous != connected.end()) {
    if (wss::Session* replaced = devices->Find(previous->second)) {
      log->info("{} connected again: closing its previous connection", device_uuid);
      replaced->Close();
    }
  }
  connected[device_uuid] = session.id();
  feed.Changed(kTopicDevices);
}

void CloudServer::Impl::OnMessage(wss::Session& session, const websocket::WsMessage& message) {
  const std::string& device_uuid = device_of.at(session.id());
  if (message.type != websocket::MessageType::kText) {
    log->warn("{} <<< dropped a binary message of {} bytes", device_uuid, message.data.size());
    return;
  }
  // Closed first, so that the message is handled but its answer never leaves.
  if (const auto channel = takeArming(disconnect_on, device_uuid, message.data)) {
    log->info("{} dropping the connection at its [{}] message, as the administrator asked",
              device_uuid, *channel);
    session.Close();
  }
  feed.Changed(TopicsOfDeviceMessage(
      AnswerDeviceMessage(exchange, device_uuid, message.data, NowMilliseconds())));
  if (const auto channel = takeArming(stop_reading_on, device_uuid, message.data)) {
    log->info("{} reading nothing more after its [{}] message, as the administrator asked",
              device_uuid, *channel);
    session.StopReading();
  }
}

std::optional<std::string> CloudServer::Impl::takeArming(
    std::map<std::string, std::string, std::less<>>& armed, const std::string& device_uuid,
    std::string_view text) {
  const auto found = armed.find(device_uuid);
  if (found == armed.end()) return std::nullopt;
  protocol::Message message;
  if (!protocol::DecodeJson(text, message).ok() || message.Channel != found->second) {
    return std::nullopt;
  }
  std::string channel = std::move(found->second);
  armed.erase(found);
  return channel;
}

void CloudServer::Impl::OnEnded(wss::Session& session, const std::string& reason) {
  const auto device = device_of.find(session.id());
  if (session.open() && device != device_of.end()) {
    log->info("{} disconnected: {}", device->second, reason);
    const auto found = connected.find(device->second);
    if (found != connected.end() && found->second == session.id()) connected.erase(found);
    feed.Changed(kTopicDevices);
  } else if (!reason.empty()) {
    log->info("connection from {} ended: {}", session.peer(), reason);
  }
  if (device != device_of.end()) device_of.erase(device);
}

void CloudServer::Impl::sendTo(wss::Session& session, const std::string& device_uuid,
                               std::string envelope) {
  log->info("{}", OutgoingLogLine(device_uuid, envelope));
  session.Send({websocket::MessageType::kText, std::move(envelope)});
}

wss::Session* CloudServer::Impl::sessionOf(std::string_view device_uuid) const {
  const auto found = connected.find(device_uuid);
  return found == connected.end() ? nullptr : devices->Find(found->second);
}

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
    const std::string_view method = request.method_string();
    const std::string_view target = request.target();
    const std::string_view path = target.substr(0, target.find('?'));
    response_ = {};
    response_.version(request.version());
    response_.keep_alive(request.keep_alive());
    response_.set(http::field::content_type, "application/json");
    response_.set("Content-Security-Policy", kContentSecurityPolicy);
    response_.set("X-Content-Type-Options", "nosniff");
    const AdminHeaders headers{
        method, headerOf(request, http::field::host), headerOf(request, http::field::origin),
        headerOf(request, http::field::authorization), headerOf(request, http::field::cookie)};
    const std::optional<ConsoleFile> file = method == "GET" ? FindConsoleFile(path) : std::nullopt;
    const bool login = method == "GET" && path == kLoginPath;
    const std::string_view query =
        path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view();
    if (std::optional<AdminRefusal> refusal =
            login ? server_.guard->LoginRefusal(headers, QueryValue(query, "token"))
                  : server_.guard->Refusal(headers)) {
      // The path only: the query of /login holds a token.
      server_.log->warn("admin: refused {} {}: {}", method, path, refusal->reason);
      const AdminResponse answer = AdminFailure(refusal->status, refusal->reason);
      response_.result(answer.status);
      response_.body() = answer.body;
      if (answer.status == static_cast<unsigned>(http::status::unauthorized)) {
        response_.set(http::field::www_authenticate, "Bearer");
      }
    } else if (login) {
      // The browser keeps the token as a cookie and leaves the address that shows it.
      response_.result(http::status::see_other);
      response_.set(http::field::location, "/");
      response_.set(http::field::set_cookie, server_.guard->LoginCookie());
      response_.set(http::field::cache_control, "no-store");
      response_.set("Referrer-Policy", "no-referrer");
    } else if (method == "GET" && path == kEventsPath) {
      // The connection becomes the stream.
      server_.feed.Add(stream_.release_socket());
      return end();
    } else if (file) {
      response_.set(http::field::content_type, file->content_type);
      response_.body() = file->body;
    } else {
      const AdminResponse answer =
          server_.admin_api.Handle({std::string(method), std::string(target), request.body()});
      response_.result(answer.status);
      response_.body() = answer.body;
      server_.feed.Changed(TopicsOfAdminRequest(method, target, answer.status));
    }
    response_.prepare_payload();
    http::async_write(stream_, response_,
                      beast::bind_front_handler(&AdminSession::onWrite, shared_from_this()));
  }

  static std::optional<std::string_view> headerOf(const http::request<http::string_body>& request,
                                                  http::field field) {
    const auto found = request.find(field);
    if (found == request.end()) return std::nullopt;
    return found->value();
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

void CloudServer::Impl::runSchedule() {
  if (stopping) return;
  const Result<std::vector<CloudCommand>> due = commands->TakeDue(NowMilliseconds());
  if (!due.ok()) log->error("scheduled commands: {}", due.error());
  if (due.ok() && !due->empty()) feed.Changed(kTopicCommands);
  for (const CloudCommand& command : due.ok() ? *due : std::vector<CloudCommand>()) {
    const Result<StartedJob> job = SendCommandStart(*registry, *this, command, kTriggerBySchedule);
    if (job.ok()) {
      log->info("schedule: started job {} of command {} on {} device(s)", job->JobID,
                command.CommandID, job->Devices.size());
    } else {
      log->error("schedule: cannot start command {}: {}", command.CommandID, job.error());
    }
  }
  schedule_timer.expires_after(kScheduleTick);
  schedule_timer.async_wait([this](beast::error_code ec) {
    if (!ec && !stopping) runSchedule();
  });
}

void CloudServer::Impl::closeAll() {
  stopping = true;
  beast::error_code ignored;
  devices->Stop();
  admin_acceptor.close(ignored);
  signals.cancel(ignored);
  schedule_timer.cancel();
  feed.Close();
  // Closing makes each administration session end, which removes it from `open`: close a copy.
  const std::map<std::uint64_t, std::weak_ptr<Closable>> sessions = open;
  for (const auto& [id, weak] : sessions) {
    if (const std::shared_ptr<Closable> session = weak.lock()) session->Close();
  }
}

bool CloudServer::Impl::Send(std::string_view device_uuid, std::string envelope) {
  wss::Session* session = sessionOf(device_uuid);
  if (session == nullptr || !session->open()) return false;
  sendTo(*session, std::string(device_uuid), std::move(envelope));
  return true;
}

void CloudServer::Impl::Disconnect(std::string_view device_uuid) {
  if (wss::Session* session = sessionOf(device_uuid)) session->Close();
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
  // The administration interface is plain HTTP: it never leaves the machine.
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
  Result<std::unique_ptr<UserDirectory>> users =
      UserDirectory::Open(options.state_dir, options.password_iterations);
  if (!users.ok()) return users.error();
  Result<std::unique_ptr<TenantDirectory>> tenants = TenantDirectory::Open(options.state_dir);
  if (!tenants.ok()) return tenants.error();
  Result<std::unique_ptr<CommandDirectory>> commands = CommandDirectory::Open(options.state_dir);
  if (!commands.ok()) return commands.error();
  Result<std::unique_ptr<CommandResults>> results = CommandResults::Open(options.state_dir);
  if (!results.ok()) return results.error();
  Result<AdminToken> token = AdminToken::LoadOrMake(options.state_dir);
  if (!token.ok()) return Error::Wrap("the administration token", token.error());

  auto impl = std::make_unique<Impl>(
      options.log ? options.log : StandardOutputLogger(), std::move(*registry), std::move(*users),
      std::move(*tenants), std::move(*commands), std::move(*results), options.packages_dir);
  impl->ca_file = credentials->ca_file;
  Result<std::unique_ptr<wss::Server>> devices = wss::Server::Listen(
      impl->io, tcp::endpoint(listen_ip, listen->port), credentials->certificate_pem,
      credentials->private_key_pem, *impl,
      {.handshake_limit = kHandshakeLimit, .read_message_max = kMessageLimit, .idle_pings = true});
  if (!devices.ok()) return devices.error();
  impl->devices = std::move(*devices);
  RETURN_IF_ERROR(Bind(impl->admin_acceptor, tcp::endpoint(admin_ip, admin->port), "listen on"));
  impl->listen_address = wss::FormatEndpoint(impl->devices->local_endpoint());
  impl->admin_address = wss::FormatEndpoint(impl->admin_acceptor.local_endpoint());
  impl->admin_token_file = token->file();
  impl->guard.emplace(admin_ip.to_string(), impl->admin_acceptor.local_endpoint().port(),
                      std::move(*token));
  impl->base_url =
      "https://" + (listen_ip.is_unspecified()
                        ? fmt::format("localhost:{}", impl->devices->local_endpoint().port())
                        : impl->listen_address);

  Result<std::string> ports = EncodeJson(
      Ports{impl->listen_address, impl->admin_address, impl->ca_file, impl->admin_token_file});
  if (!ports.ok()) return ports.error();
  RETURN_IF_ERROR(platform::WriteFileAtomically(platform::JoinPath(options.state_dir, kPortsFile),
                                                *ports + "\n", 0644));

  impl->devices->Start();
  impl->acceptAdmin();
  asio::post(impl->io, [impl = impl.get()] { impl->runSchedule(); });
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
const std::string& CloudServer::admin_token_file() const { return impl_->admin_token_file; }
DeviceRegistry& CloudServer::registry() { return *impl_->registry; }
UserDirectory& CloudServer::users() { return *impl_->users; }
TenantDirectory& CloudServer::tenants() { return *impl_->tenants; }
CommandDirectory& CloudServer::commands() { return *impl_->commands; }
CommandResults& CloudServer::results() { return *impl_->results; }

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
