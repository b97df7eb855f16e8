#pragma once

// A client of the agent's sign-in pipe: connects, proves a user's password with the SRP handshake
// (after which every message is encrypted with the handshake's key), and calls the pipe's actions.
// One connection, used by one thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/ipc/channel_pipe.h"
#include "lib/ipc/handler/action_records.h"
#include "lib/ipc/pipe_stream.h"
#include "lib/ipc/records.h"
#include "lib/platform/named_pipe.h"
#include "lib/protocol/codec.h"
#include "lib/utils/error.h"

namespace corvqxia::tools::signin {

// What the agent answered: a result, or the code and reason of its refusal.
template <typename T>
struct Answer {
  std::optional<T> result;
  ipc::ErrorResult refusal;

  bool ok() const { return result.has_value(); }
};

// A user whose password the agent accepted.
struct SignedIn {
  std::string user_id;
  std::vector<std::uint8_t> salt;
  std::string hash_type;
  std::string hash_meta;
};

class SigninClient {
 public:
  // Connects to the agent's pipe `pipe_name`.
  static Result<std::unique_ptr<SigninClient>> Connect(
      const std::string& pipe_name = ipc::kPipeName);

  // The handshake for `username` with `password`. When the agent accepts, every later message of
  // the connection is encrypted and the connection is authenticated; when it refuses, the
  // connection stays plain and may still call the actions that need no authentication.
  Result<Answer<SignedIn>> Authenticate(std::string_view username, std::string_view password);

  // Calls `action` with `request` as its data and reads its result as a `Reply`.
  template <typename Reply, typename Request = ipc::EmptyResult>
  Result<Answer<Reply>> Call(std::string_view action, const Request& request = {}) {
    ASSIGN_OR_RETURN(std::string data, protocol::EncodeJson(request));
    ASSIGN_OR_RETURN(Answer<protocol::RawJson> raw, CallRaw(action, protocol::RawJson{data}));
    if (!raw.ok()) return Answer<Reply>{std::nullopt, std::move(raw.refusal)};
    Reply reply;
    RETURN_IF_ERROR(protocol::DecodeJson(raw.result->bytes, reply));
    return Answer<Reply>{std::move(reply), {}};
  }

  // Calls `action` with `data` and returns the result's JSON text as the agent wrote it.
  Result<Answer<protocol::RawJson>> CallRaw(std::string_view action, protocol::RawJson data);

 private:
  explicit SigninClient(std::unique_ptr<platform::PipeConnection> connection);

  // Writes `text` as one message and returns the next message (wiped when freed: after the
  // handshake, replies carry keys).
  Result<ipc::Message> exchange(std::string_view text);
  // exchange() with the encoding of `request` and the decoding of the reply as a `Reply`.
  template <typename Reply, typename Request>
  Result<Reply> step(const Request& request) {
    ASSIGN_OR_RETURN(const std::string text, protocol::EncodeJson(request));
    ASSIGN_OR_RETURN(const ipc::Message answer, exchange(text));
    Reply reply;
    RETURN_IF_ERROR(protocol::DecodeJson(crypto::AsText(answer), reply));
    return reply;
  }

  std::unique_ptr<platform::PipeConnection> connection_;
  ipc::PipeStream stream_;
  ipc::ChannelPipe channel_;
};

}  // namespace corvqxia::tools::signin
