#pragma once

// The pipe server: listens on the agent's named pipe, gives every sign-in client connection a
// worker of its own, runs the handshake for "auth" and routes every other request to its action,
// refusing those the connection is not yet allowed to use.
//
// Its limits keep one misbehaving client from shutting the pipe for the others: at most
// kMaxPipeConnections are served at once, and more are closed as they arrive; a client that owes
// a message (its first request, or the next step of a handshake it has begun) is disconnected
// after kPipeHandshakeTimeLimit, and one that does not read its replies after kPipeSendTimeLimit;
// an accept that fails for lack of descriptors or memory is tried again after kAcceptRetryPause
// and never closes the server. Refusals and such failures are logged at most once per
// kPipeRefusalLogInterval.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "lib/command/command_manager.h"
#include "lib/crypto/secret_bytes.h"
#include "lib/ipc/channel.h"
#include "lib/ipc/channel_pipe.h"
#include "lib/ipc/handler/env.h"
#include "lib/ipc/pipe_stream.h"
#include "lib/ipc/router.h"
#include "lib/platform/named_pipe.h"
#include "lib/protocol/codec.h"
#include "lib/runtime/worker_group.h"
#include "lib/service/log_throttle.h"
#include "lib/utils/duration.h"
#include "lib/utils/error.h"
#include "lib/utils/mutex.h"
#include "lib/utils/signal.h"
#include "lib/utils/thread_annotations.h"
#include "lib/utils/wait_group.h"

namespace corvqxia::service {

// The agent's pipe.
using ipc::kPipeName;

// The handshake of an "auth" request: runs on `channel` with the request's "data", writes every
// reply itself, and returns the session key that encrypts the connection from then on.
using Handshake = std::function<Result<crypto::SecretBytes>(const protocol::RawJson& data,
                                                            ipc::IChannel& channel)>;

// The handshake of a server given none: refuses every "auth" with code 1 "internal error".
Result<crypto::SecretBytes> handshakeUnavailable(const protocol::RawJson& data,
                                                 ipc::IChannel& channel);

// The most connections served at once. A sign-in client connects for a few requests and leaves;
// every connection costs a thread, a 64 KiB buffer and a descriptor.
inline constexpr std::size_t kMaxPipeConnections = 64;
// How long a client has for a message it owes: its first request after connecting, and each step
// of a handshake it has begun. Between requests an established connection may wait as long as it
// likes: the one-time-password flow waits on a person.
inline constexpr Duration kPipeHandshakeTimeLimit = std::chrono::seconds(10);
// How long one reply may take to be taken by its client.
inline constexpr Duration kPipeSendTimeLimit = std::chrono::seconds(10);
// How long the server waits before accepting again when the system had no descriptor or memory
// for the next connection.
inline constexpr Duration kAcceptRetryPause = std::chrono::milliseconds(100);
// Connections refused for the cap and failed accepts are logged at most once per interval.
inline constexpr Duration kPipeRefusalLogInterval = std::chrono::minutes(1);

struct IpcServerOptions {
  Handshake handshake = handshakeUnavailable;
  // Whether a client running as the given user may be served; any other is disconnected at once.
  std::function<bool(std::uint32_t)> trustedClient = [](std::uint32_t user) {
    return platform::IsTrustedPipeClient(user);
  };
  // The command scheduler for "user_signin"; none while the agent has no command store.
  std::shared_ptr<command::ICommandManager> commands = nullptr;
  // The limits above, shortened by tests.
  std::size_t maxConnections = kMaxPipeConnections;
  Duration handshakeTimeLimit = kPipeHandshakeTimeLimit;
  Duration sendTimeLimit = kPipeSendTimeLimit;
  Duration acceptRetryPause = kAcceptRetryPause;
};

class IpcServer {
 public:
  IpcServer(std::unique_ptr<platform::PipeListener> listener, ipc::Router router,
            IpcServerOptions options);
  // Closes the server first when that has not been done.
  ~IpcServer();
  IpcServer(const IpcServer&) = delete;
  IpcServer& operator=(const IpcServer&) = delete;

  // Accepts one connection and starts its worker, or closes it at once when the most connections
  // are served already. An accept that fails for lack of descriptors or memory is tried again
  // after a pause; any other failure is returned (after Close: platform::ErrPipeClosed()).
  Error Handle();
  // Stops listening, ends the open connections in both directions (a worker waiting to read or
  // to write is released at once; a request being handled gets no reply, and those not yet
  // handled are dropped) and waits until no accept is pending and every connection worker has
  // ended. Returns the listener's close result; a second call does nothing.
  Error Close();

 private:
  struct connectionFlags {
    bool authenticated = false;
    bool otpVerified = false;
  };

  // The listener's next connection; an accept that fails for lack of descriptors or memory is
  // logged and tried again after a pause.
  Result<std::unique_ptr<platform::PipeConnection>> accept();
  // Counts `connection` among the served ones, unless the most are served already.
  bool admit(platform::PipeConnection* connection);
  // The connection worker: requests one at a time until the client ends the stream, the stream
  // fails, or a reply cannot be written.
  void serve(platform::PipeConnection& connection);
  // `owed` is `channel` with the handshake time limit on every read, for the handshake. False when
  // a reply could not be written: the stream is broken or the client is gone.
  bool handleRequest(connectionFlags& flags, const ipc::Message& message, ipc::ChannelPipe& channel,
                     ipc::IChannel& owed);
  void forget(platform::PipeConnection* connection);

  const std::unique_ptr<platform::PipeListener> listener_;
  const ipc::Router routeMap_;
  const IpcServerOptions options_;
  Signal abort_;
  WaitGroup accepting_;  // an accept in progress, until its connection is handed to a worker
  // Used by the accepting thread.
  LogThrottle acceptFailures_{kPipeRefusalLogInterval};
  LogThrottle refusals_{kPipeRefusalLogInterval};
  WorkerGroup connectionWorkers_;
  Mutex lock_;  // serialises Close
  bool closed_ GUARDED_BY(lock_) = false;
  Mutex connectionsMutex_;
  bool stopped_ GUARDED_BY(connectionsMutex_) = false;
  std::set<platform::PipeConnection*> connections_ GUARDED_BY(connectionsMutex_);
};

// newIpcServer: listens on the pipe `pipeName` and serves it with `router`.
Result<std::unique_ptr<IpcServer>> newIpcServer(const std::string& pipeName, ipc::Router router,
                                                IpcServerOptions options = {});

// The actions offered while the device is in `deviceStatus`, working on `env`: all of them, or
// only "set_connected" when the device is removed, restricted or refused. "auth" is no route: the
// server runs the handshake itself. Each table has handlers of its own.
ipc::Router getIpcRouteMap(std::string_view deviceStatus, const ipc::ActionEnv& env);

// The pipe-service thread: serves the pipe with a route table of the device status of the moment
// each server is created, replaces a server whose listener fails, and returns after `abort` once
// the server is closed. A server that cannot be created ends the pipe service for good.
void startIpcThread(const Context& abort, IpcServerOptions options = {});

// The SRP handshake with the process's login manager, stores and locks.
Handshake ProcessSrpHandshake();

}  // namespace corvqxia::service
