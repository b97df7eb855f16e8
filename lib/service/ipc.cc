#include "lib/service/ipc.h"

#include <openssl/crypto.h>

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "lib/ipc/encrypted_channel.h"
#include "lib/ipc/handler/otp.h"
#include "lib/ipc/handler/password.h"
#include "lib/ipc/handler/random_key.h"
#include "lib/ipc/handler/status.h"
#include "lib/ipc/handler/tenant.h"
#include "lib/ipc/handler/user_signin.h"
#include "lib/ipc/handshake.h"
#include "lib/ipc/pipe_stream.h"
#include "lib/ipc/records.h"
#include "lib/ipc/string_ipc.h"
#include "lib/runtime/device_status_store.h"
#include "lib/runtime/thread_entry.h"
#include "lib/service/log.h"

namespace corvqxia::service {
namespace {

constexpr std::string_view kAuthAction = "auth";
constexpr std::string_view kSetConnectedAction = "set_connected";
constexpr std::string_view kUserVerifyOtpAction = "user_verify_otp";

// The actions of the full table and the handler of each.
struct actionRoute {
  std::string_view action;
  bool needAuthenticated;
  bool needOtpVerified;
  std::shared_ptr<ipc::IHandler> (*make)(const ipc::ActionEnv& env);
};

template <typename H>
std::shared_ptr<ipc::IHandler> makeHandler(const ipc::ActionEnv& env) {
  return std::make_shared<H>(env);
}

// "user_signin" is served by the DummyHandler while the agent has no command manager.
std::shared_ptr<ipc::IHandler> makeUserSignIn(const ipc::ActionEnv& env) {
  if (env.commands == nullptr) return std::make_shared<ipc::DummyHandler>();
  return std::make_shared<ipc::UserSignInHandler>(env.commands);
}

constexpr actionRoute kActionRoutes[] = {
    {kSetConnectedAction, false, false, makeHandler<ipc::SetConnectedHandler>},
    {"get_random_key", true, false, makeHandler<ipc::GetRandomKeyHandler>},
    {"check_websocket_connected", false, false, makeHandler<ipc::CheckWebsocketConnectedHandler>},
    {"check_master_key", false, false, makeHandler<ipc::CheckMasterKeyHandler>},
    {"check_login", false, false, makeHandler<ipc::CheckLoginHandler>},
    {"add_activity", false, false, makeHandler<ipc::AddActivityHandler>},
    {"get_tenant_public_key", false, false, makeHandler<ipc::GetTenantPublicKey>},
    {"reset_user_password", false, false, makeHandler<ipc::UserResetPassword>},
    {"user_regen_otp", false, false, makeHandler<ipc::UserRegenOTP>},
    {kUserVerifyOtpAction, false, false, makeHandler<ipc::UserVerifyOTP>},
    {"user_get_password_pending_info", false, false, makeHandler<ipc::UserGetPasswordPendingInfo>},
    {"user_activate", false, true, makeHandler<ipc::UserActivate>},
    {"tenant_password_policy", false, false, makeHandler<ipc::TenantPasswordPolicy>},
    {"user_signin", false, false, makeUserSignIn},
};

// A device that has left the tenant or is restricted offers only "set_connected".
bool offersSetConnectedAlone(std::string_view status) {
  return runtime::HasLeftTenant(status) || status == runtime::kStatusRestricted;
}

// Encodes `record` and writes it on `channel`; returns the reason of the error reply that is due
// when that failed. A reply may hold a secret (the random key), so its text is wiped afterwards.
template <typename T>
std::optional<std::string_view> writeReply(ipc::IChannel& channel, const T& record) {
  Result<std::string> text = ipc::EncodeJson(record);
  if (!text.ok()) {
    Log().Error("Encode response failed ({})", text.error());
    return "encode response failed";
  }
  std::optional<std::string_view> failure;
  if (Error error = channel.Write(crypto::AsBytes(*text))) {
    Log().Error("Send response failed ({})", error);
    failure = "write response failed";
  }
  OPENSSL_cleanse(text->data(), text->size());
  return failure;
}

// responseError: {"success":false,"data":{"code":code,"reason":reason}}. False when it could not be
// written.
bool responseError(ipc::IChannel& channel, std::int64_t code, std::string_view reason) {
  ipc::Response response;
  if (Error error = response.SetData(false, ipc::ErrorResult{code, std::string(reason)})) {
    Log().Error("Encode response failed ({})", error);
    return true;
  }
  return !writeReply(channel, response);
}

// `channel` with a time limit on every read: each read is a message the client owes, which must
// arrive whole within the limit, or the connection ends.
class owedChannel final : public ipc::IChannel {
 public:
  owedChannel(ipc::IChannel& channel, platform::PipeConnection& connection, Duration limit)
      : channel_(channel), connection_(connection), limit_(limit) {}

  Result<std::optional<ipc::Message>> Read() override {
    connection_.SetReadTimeLimit(limit_);
    Result<std::optional<ipc::Message>> message = channel_.Read();
    connection_.SetReadTimeLimit(kNoLimit);
    return message;
  }
  Error Write(std::span<const std::uint8_t> message) override { return channel_.Write(message); }

 private:
  ipc::IChannel& channel_;
  platform::PipeConnection& connection_;
  const Duration limit_;
};

// The OTP-verified flag follows the "success" of every "user_verify_otp" result; a reply that
// carries no such result (a failed action answers with its error) leaves it.
void followOtpResult(bool& otpVerified, const ipc::Response& response) {
  ipc::UserVerifyOTPResult result;
  if (!response.Success || ipc::DecodeJson(response.Data.bytes, result)) {
    Log().Error("casting activating user response failed");
    return;
  }
  otpVerified = result.Success;
}

}  // namespace

Result<crypto::SecretBytes> handshakeUnavailable(const protocol::RawJson& /*data*/,
                                                 ipc::IChannel& channel) {
  ipc::ResponseWithError reply;
  reply.SetErrorCode(ipc::kCodeInternal, "internal error");
  (void)writeReply(channel, reply);
  return Error::New("no handshake available");
}

IpcServer::IpcServer(std::unique_ptr<platform::PipeListener> listener, ipc::Router router,
                     IpcServerOptions options)
    : listener_(std::move(listener)), routeMap_(std::move(router)), options_(std::move(options)) {}

IpcServer::~IpcServer() { (void)Close(); }

Error IpcServer::Handle() {
  // Counted until the connection is in the hands of its worker, so that Close cannot finish
  // between the accept and the start of the worker.
  accepting_.Add();
  Result<std::unique_ptr<platform::PipeConnection>> accepted = accept();
  if (!accepted.ok()) {
    accepting_.Done();
    if (abort_.Fired()) {
      Log().Info("ipc need to stop, stop handle");
    } else {
      Log().Error("accept failed ({})", accepted.error());
    }
    return accepted.error();
  }
  std::shared_ptr<platform::PipeConnection> connection = std::move(*accepted);
  Result<std::uint32_t> user = connection->ClientUserId();
  if (!user.ok()) {
    Log().Error("pipe client refused, its user is unknown ({})", user.error());
  } else if (!options_.trustedClient(*user)) {
    Log().Warning("pipe client refused, user {} is neither root nor the agent's own", *user);
  } else if (!admit(connection.get())) {
    // The connection is closed as it goes out of scope.
    if (const std::optional<std::uint64_t> refused = refusals_.Due()) {
      Log().Warning(
          "pipe client refused, {} connections are served already ({} refused since the "
          "last report)",
          options_.maxConnections, *refused);
    }
  } else {
    try {
      connectionWorkers_.Go("pipe connection", [this, connection] {
        serve(*connection);
        forget(connection.get());
      });
    } catch (const std::system_error& error) {
      Log().Error("pipe connection worker not started ({})", error.what());
      forget(connection.get());
    }
  }
  accepting_.Done();
  return {};
}

Result<std::unique_ptr<platform::PipeConnection>> IpcServer::accept() {
  for (;;) {
    Result<std::unique_ptr<platform::PipeConnection>> accepted = listener_->Accept();
    if (accepted.ok() || !platform::IsResourceShortage(accepted.error())) return accepted;
    // The client stays in the listener's queue; the pipe keeps serving its open connections.
    if (const std::optional<std::uint64_t> failures = acceptFailures_.Due()) {
      Log().Error("accept failed ({}), trying again every {} ({} failures since the last report)",
                  accepted.error(), DurationText(options_.acceptRetryPause), *failures);
    }
    // Close ends the pause, and the next Accept then fails as closed.
    (void)abort_.WaitFor(options_.acceptRetryPause);
  }
}

bool IpcServer::admit(platform::PipeConnection* connection) {
  MutexLock lock(connectionsMutex_);
  if (connections_.size() >= options_.maxConnections) return false;
  // A connection that arrives while Close runs ends at once.
  if (stopped_) connection->Disconnect();
  connections_.insert(connection);
  return true;
}

Error IpcServer::Close() {
  MutexLock lock(lock_);
  if (closed_) return {};
  closed_ = true;
  abort_.Fire();
  Error error = listener_->Close();
  if (error) Log().Warning("ipc close failed {}", error);
  {
    MutexLock connections(connectionsMutex_);
    stopped_ = true;
    for (platform::PipeConnection* connection : connections_) connection->Disconnect();
  }
  accepting_.Wait();
  connectionWorkers_.Wait();
  return error;
}

void IpcServer::forget(platform::PipeConnection* connection) {
  MutexLock lock(connectionsMutex_);
  connections_.erase(connection);
}

void IpcServer::serve(platform::PipeConnection& connection) {
  connection.SetWriteTimeLimit(options_.sendTimeLimit);
  ipc::PipeStream stream(connection);
  ipc::ChannelPipe channel(std::make_unique<ipc::StringIpc>(stream, ipc::kDelimiter));
  owedChannel owed(channel, connection, options_.handshakeTimeLimit);
  connectionFlags flags;
  // The first request is owed as soon as the client has connected.
  ipc::IChannel* next = &owed;
  for (;;) {
    Result<std::optional<ipc::Message>> message = next->Read();
    next = &channel;
    if (!message.ok()) {
      Log().Error("channel closed unexpectedly ({})", message.error());
      return;
    }
    if (!message->has_value()) {
      Log().Debug("channel closed by client");
      return;
    }
    // After Close has begun, or once a reply could not be written, the requests the framing still
    // holds are not handled.
    if (abort_.Fired() || !handleRequest(flags, **message, channel, owed)) return;
  }
}

bool IpcServer::handleRequest(connectionFlags& flags, const ipc::Message& message,
                              ipc::ChannelPipe& channel, ipc::IChannel& owed) {
  ipc::Request request;
  if (Error error = ipc::DecodeJson(crypto::AsText(message), request)) {
    // The text itself is not logged: after a handshake a request carries secrets.
    Log().Error("Fail to parse request ({}, {} bytes)", error, message.size());
    return responseError(channel, ipc::kCodeBadRequest, "invalid request");
  }
  if (request.Action == kAuthAction) {
    Result<crypto::SecretBytes> key = options_.handshake(request.Data, owed);
    // The handshake has answered itself; a reply of its that could not be written shows in the
    // next read.
    if (!key.ok()) {
      Log().Warning("SRP failed");
      return true;
    }
    Result<std::unique_ptr<ipc::EncryptedChannel>> cipher = ipc::NewEncryptedChannel(*key);
    if (!cipher.ok()) {
      Log().Error("NewEncryptedChannel ({})", cipher.error());
      return true;
    }
    channel.SetCipher(std::move(*cipher));
    flags.authenticated = true;
    return true;
  }
  const ipc::Config* route = routeMap_.Route(request.Action);
  if (route == nullptr) {
    Log().Error("Request of unknown action ({})", request.Action);
    return responseError(channel, ipc::kCodeBadRequest, "unknown action");
  }
  if (route->NeedAuthenticated && !flags.authenticated) {
    return responseError(channel, ipc::kCodeAuthRequired, "auth required");
  }
  if (route->NeedOtpVerified && !flags.otpVerified) {
    return responseError(channel, ipc::kCodeBadRequest, "otp not verified");
  }
  ipc::Response response = route->Handler->Handle(request.Data);
  if (request.Action == kUserVerifyOtpAction) followOtpResult(flags.otpVerified, response);
  const std::optional<std::string_view> failure = writeReply(channel, response);
  route->Handler->AfterHandle(response);
  // The reply's data may hold the random key.
  OPENSSL_cleanse(response.Data.bytes.data(), response.Data.bytes.size());
  return !failure || responseError(channel, ipc::kCodeInternal, *failure);
}

Result<std::unique_ptr<IpcServer>> newIpcServer(const std::string& pipeName, ipc::Router router,
                                                IpcServerOptions options) {
  Result<std::unique_ptr<platform::PipeListener>> listener = platform::ListenPipe(pipeName);
  if (!listener.ok()) return listener.error();
  return std::make_unique<IpcServer>(std::move(*listener), std::move(router), std::move(options));
}

ipc::Router getIpcRouteMap(std::string_view deviceStatus, const ipc::ActionEnv& env) {
  ipc::Router router;
  for (const actionRoute& route : kActionRoutes) {
    if (offersSetConnectedAlone(deviceStatus) && route.action != kSetConnectedAction) continue;
    router.AddRoute(std::string(route.action),
                    ipc::Config{route.needAuthenticated, route.needOtpVerified, route.make(env)});
  }
  return router;
}

Handshake ProcessSrpHandshake() {
  return [env = ipc::ProcessHandshakeEnv()](const protocol::RawJson& data, ipc::IChannel& channel) {
    return ipc::SrpHandshake(env, data.bytes, channel);
  };
}

void startIpcThread(const Context& abort, IpcServerOptions options) {
  Log().Info("[ipcThread] start");
  Mutex lock;
  IpcServer* current = nullptr;  // guarded by lock: the server a stop must close
  std::thread worker = runtime::StartThread("pipe server", [&] {
    while (!abort.Cancelled()) {
      std::unique_ptr<IpcServer> server;
      {
        ipc::ActionEnv env = ipc::ProcessActionEnv();
        env.commands = options.commands;
        ipc::Router router = getIpcRouteMap(runtime::GetDeviceStatus(), env);
        MutexLock locked(lock);
        if (abort.Cancelled()) return;
        Result<std::unique_ptr<IpcServer>> created =
            newIpcServer(kPipeName, std::move(router), options);
        if (!created.ok()) {
          Log().Error("create ipc server failed: {}", created.error());
          return;
        }
        server = std::move(*created);
        current = server.get();
      }
      while (server->Handle().ok()) {
      }
      (void)server->Close();
      MutexLock locked(lock);
      current = nullptr;
    }
  });
  (void)abort.WaitFor(kNoLimit);
  {
    MutexLock locked(lock);
    if (current != nullptr) (void)current->Close();
  }
  worker.join();
  Log().Info("[ipcThread] stopped");
}

}  // namespace corvqxia::service
