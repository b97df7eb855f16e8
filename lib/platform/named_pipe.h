#pragma once

// The agent's named pipe \\.\pipe\NAME: a duplex byte stream that local clients connect to. On
// Linux it is a Unix stream socket at pipe/NAME under the machine root, mode 0600 in a folder of
// mode 0700, and only clients running as root or as the agent's own user are to be served.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "lib/utils/duration.h"
#include "lib/utils/error.h"

namespace corvqxia::platform {

// The error Accept returns once the listener has been closed; compared with Error::Is.
const Error& ErrPipeClosed();

// One end of a connection to the pipe: a client's, as the server accepted it, or the server's, as
// a client connected. Read, Write and the time limits are used by one thread at a time;
// Disconnect may be called from any thread.
class PipeConnection {
 public:
  virtual ~PipeConnection() = default;

  // Reads at least one and at most buffer.size() bytes and returns the count; 0 once the client
  // has ended the stream or the connection was ended from this side. A failure carries the
  // system's code; a read that reaches its time limit ends the connection and fails with the
  // system's time-out code.
  virtual Result<std::size_t> Read(std::span<std::uint8_t> buffer) = 0;
  // Writes all of `bytes`, or returns the failure (the system's code). A write that reaches its
  // time limit ends the connection, as the other end has lost part of a message, and fails with
  // the system's time-out code.
  virtual Error Write(std::span<const std::uint8_t> bytes) = 0;
  // Reads from now on must have their bytes within `limit` of this call; kNoLimit (the default)
  // lifts the limit.
  virtual void SetReadTimeLimit(Duration limit) = 0;
  // Each later Write must have handed all its bytes to the system within `limit`; kNoLimit (the
  // default) waits as long as the other end takes to read.
  virtual void SetWriteTimeLimit(Duration limit) = 0;
  // The user id of the other end's process when the connection was made (SO_PEERCRED).
  virtual Result<std::uint32_t> ClientUserId() = 0;
  // Ends the connection from this side, in both directions: a Read in progress or to come returns
  // 0, even with bytes still unread, and a Write in progress or to come fails.
  virtual void Disconnect() = 0;
};

// A listening pipe. Accept is used by one thread; Close may be called from any thread.
class PipeListener {
 public:
  virtual ~PipeListener() = default;

  // Waits for the next client. ErrPipeClosed() once Close has been called, also for a wait in
  // progress; another failure carries the system's code (see IsResourceShortage).
  virtual Result<std::unique_ptr<PipeConnection>> Accept() = 0;
  // Stops listening: the pipe's name is released and Accept returns ErrPipeClosed(). Connections
  // already accepted are left alone. A second call does nothing.
  virtual Error Close() = 0;
};

// Whether an Accept failure is for lack of descriptors or memory (EMFILE, ENFILE, ENOBUFS,
// ENOMEM): the listener is intact and the client still waits, so that Accept may succeed once some
// have been freed.
bool IsResourceShortage(const Error& accept_failure);

// Where the pipe called `name` lives: pipe/NAME under the machine root.
std::string PipePath(const std::string& name);

// Creates the pipe `name` as its first instance (the folder is made when missing). A name that a
// live listener holds is refused with kErrorAccessDenied, as for Windows' first-instance flag; a
// socket file that nobody answers on is left over from an earlier process and is replaced.
Result<std::unique_ptr<PipeListener>> ListenPipe(const std::string& name);

// Connects to the pipe `name` as a client. A pipe that nobody serves fails with
// kErrorFileNotFound, as opening a missing pipe does on Windows.
Result<std::unique_ptr<PipeConnection>> ConnectPipe(const std::string& name);

// Whether a client running as `client_user_id` may be served by a pipe server running as
// `own_user_id`: only root and the server's own user may.
bool IsTrustedPipeClient(std::uint32_t client_user_id, std::uint32_t own_user_id);

// IsTrustedPipeClient against the user this process runs as.
bool IsTrustedPipeClient(std::uint32_t client_user_id);

}  // namespace corvqxia::platform
