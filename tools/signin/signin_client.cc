#include "tools/signin/signin_client.h"

#include "lib/crypto/secret_bytes.h"
#include "lib/ipc/encrypted_channel.h"
#include "lib/ipc/handshake_records.h"
#include "lib/ipc/string_ipc.h"
#include "tools/signin/client_handshake.h"

namespace corvqxia::tools::signin {
namespace {

constexpr char kAuthAction[] = "auth";

// A reply of the handshake that lacks the value its success promises.
Error MissingValue(std::string_view key) {
  return Error::New("the agent's reply has no " + std::string(key));
}

}  // namespace

SigninClient::SigninClient(std::unique_ptr<platform::PipeConnection> connection)
    : connection_(std::move(connection)),
      stream_(*connection_),
      channel_(std::make_unique<ipc::StringIpc>(stream_, ipc::kDelimiter)) {}

Result<std::unique_ptr<SigninClient>> SigninClient::Connect(const std::string& pipe_name) {
  ASSIGN_OR_RETURN(std::unique_ptr<platform::PipeConnection> connection,
                   platform::ConnectPipe(pipe_name));
  return std::unique_ptr<SigninClient>(new SigninClient(std::move(connection)));
}

Result<ipc::Message> SigninClient::exchange(std::string_view text) {
  RETURN_IF_ERROR(channel_.Write(crypto::AsBytes(text)));
  ASSIGN_OR_RETURN(std::optional<ipc::Message> reply, channel_.Read());
  if (!reply) return Error::New("the agent ended the connection");
  return std::move(*reply);
}

Result<Answer<SignedIn>> SigninClient::Authenticate(std::string_view username,
                                                    std::string_view password) {
  using Refused = Answer<SignedIn>;
  ASSIGN_OR_RETURN(std::string data, protocol::EncodeJson(ipc::authRequest{std::string(username)}));
  ASSIGN_OR_RETURN(const ipc::authResponse auth,
                   (step<ipc::authResponse>(ipc::Request{kAuthAction, {std::move(data)}})));
  if (!auth.Success) return Refused{std::nullopt, auth.Error};

  ASSIGN_OR_RETURN(ClientHandshake handshake, ClientHandshake::Begin(auth, password));
  ASSIGN_OR_RETURN(
      const ipc::exchangePartialKeyResponse partial,
      (step<ipc::exchangePartialKeyResponse>(ipc::exchangePartialKeyRequest{handshake.A()})));
  if (!partial.Success) return Refused{std::nullopt, partial.Error};
  if (!partial.B) return MissingValue("B");

  ASSIGN_OR_RETURN(std::vector<std::uint8_t> proof, handshake.Prove(*partial.B));
  ASSIGN_OR_RETURN(const ipc::challengeKeyResponse challenge,
                   (step<ipc::challengeKeyResponse>(ipc::challengeKeyRequest{std::move(proof)})));
  if (!challenge.Success) return Refused{std::nullopt, challenge.Error};

  // The agent learns whether its proof was accepted either way, so that it ends the handshake.
  const bool accepted = challenge.ServerM && handshake.Accepts(*challenge.ServerM);
  ASSIGN_OR_RETURN(const ipc::doubleCheckResponse check,
                   (step<ipc::doubleCheckResponse>(ipc::doubleCheckRequest{accepted})));
  if (!accepted) return Error::New("the agent did not prove that it knows the user's verifier");
  if (!check.Success) return Refused{std::nullopt, check.Error};

  ASSIGN_OR_RETURN(const std::span<const std::uint8_t> key, handshake.Key());
  ASSIGN_OR_RETURN(std::unique_ptr<ipc::EncryptedChannel> cipher, ipc::NewEncryptedChannel(key));
  channel_.SetCipher(std::move(cipher));
  return Answer<SignedIn>{SignedIn{auth.UserID, auth.Salt.value_or(std::vector<std::uint8_t>()),
                                   auth.HashType, auth.HashMeta},
                          {}};
}

Result<Answer<protocol::RawJson>> SigninClient::CallRaw(std::string_view action,
                                                        protocol::RawJson data) {
  ASSIGN_OR_RETURN(const std::string text,
                   protocol::EncodeJson(ipc::Request{std::string(action), std::move(data)}));
  ASSIGN_OR_RETURN(const ipc::Message answer, exchange(text));
  ipc::Response response;
  RETURN_IF_ERROR(protocol::DecodeJson(crypto::AsText(answer), response));
  if (response.Success) return Answer<protocol::RawJson>{std::move(response.Data), {}};
  ipc::ErrorResult refusal;
  // A refusal without a code ("add_activity" answers {}) keeps code 0.
  if (!response.Data.bytes.empty()) {
    RETURN_IF_ERROR(protocol::DecodeJson(response.Data.bytes, refusal));
  }
  return Answer<protocol::RawJson>{std::nullopt, std::move(refusal)};
}

}  // namespace corvqxia::tools::signin
