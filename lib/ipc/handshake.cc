#include "lib/ipc/handshake.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/db/clean.h"
#include "lib/ipc/handshake_records.h"
#include "lib/ipc/log.h"
#include "lib/logger/logger.h"
#include "lib/runtime/config_manager.h"
#include "lib/srp/group.h"
#include "lib/srp/number.h"
#include "lib/user/user.h"

namespace corvqxia::ipc {
namespace {

constexpr long long kDefaultLoginTimeoutSeconds = 5;

// A step's read of a stream that has ended.
const Error& errEndOfStream() {
  static const Error error = Error::New("end of stream");
  return error;
}

// The multiplier k = H(N || PAD(g)) of the handshake's group, computed once.
const Result<srp::Number>& handshakeMultiplier() {
  static const Result<srp::Number> k = srp::Multiplier(*srp::FindGroup(srp::kGroup2048));
  return k;
}

std::string_view Text(const Message& message) { return crypto::AsText(message); }

// How a step logs the failure to read its request (with the failure), and to parse it (with the
// failure and the raw text). Made at the step's call, so the log lines name the step.
using ReadFailureLog = logger::FormatString<const Error&>;
using ParseFailureLog = logger::FormatString<const Error&, std::string_view>;

// The refusals of step 1 by user status.
void setUserStatusError(ResponseWithError& reply, const std::string& status) {
  if (status == user::kStatusDisabled) {
    reply.SetErrorCode(kCodeUserDisabled, "user disabled");
  } else if (status == user::kStatusStaged) {
    reply.SetErrorCode(kCodeUserStaged, "user staged");
  } else if (status == user::kStatusPasswordPending) {
    reply.SetErrorCode(kCodeUserPasswordPending, "user password pending");
  } else {
    reply.SetErrorCode(kCodeUnknownUserStatus, fmt::format("unknown user status ({})", status));
  }
}

// One handshake on one channel: the steps in order, each reading one request and writing one reply.
class srpHandshake {
 public:
  srpHandshake(const HandshakeEnv& env, IChannel& channel) : env_(env), channel_(channel) {}

  Result<crypto::SecretBytes> Run(std::string_view data) {
    ASSIGN_OR_RETURN(const user::UserCtx user, syncData(data));
    Result<srp::SRP> server = newServer(user.SrpVerifier);
    RETURN_IF_ERROR(exchangePartialKey(server));
    RETURN_IF_ERROR(challengeKey(*server, user.UserID, user.SrpSalt));
    RETURN_IF_ERROR(doubleCheck());
    ASSIGN_OR_RETURN(const std::span<const std::uint8_t> key, server->Key());
    return crypto::SecretBytes(key.begin(), key.end());
  }

 private:
  // Step 1: the user's record, from the cloud or the local fallback, and its salt for the client.
  Result<user::UserCtx> syncData(std::string_view data) {
    Log().Info("srp: sync data");
    authResponse reply;
    authRequest request;
    if (Error error = DecodeJson(data, request)) {
      Log().Error("Fail to parse auth request ({}, {})", error, data);
      reply.SetErrorCode(kCodeBadRequest, "parse request failed");
      return answer(reply, error);
    }
    Result<user::UserCtx> user = user::IsExcludedAccount(request.Username)
                                     ? Result<user::UserCtx>(login_manager::ErrUserForbidden())
                                     : env_.logins.Request(request.Username, env_.loginTimeout());
    if (!user.ok()) {
      const Error cause = user.error();
      if (cause.Is(login_manager::ErrLoginRequestTimeout()) &&
          env_.flags.Get(runtime::kVerifierReadyFlag)) {
        Log().Info("fallback to get db user data");
        user = getUserInfo(request.Username);
        if (!user.ok()) {
          Log().Warning("login request failed with db ({})", user.error());
          reply.SetError(cause, "request server failed");
          return answer(reply, cause);
        }
      } else {
        Log().Warning("login request failed ({})", cause);
        reply.SetError(cause, "request server failed");
        return answer(reply, cause);
      }
    }
    if (user->UserStatus != user::kStatusActive &&
        user->UserStatus != user::kStatusPasswordExpired) {
      Log().Info("user disabled ({})", request.Username);
      setUserStatusError(reply, user->UserStatus);
      return answer(reply, Error::New(reply.Error.Reason));
    }
    reply.Success = true;
    reply.Salt = srp::NumberFromString(user->SrpSalt).Bytes();
    reply.UserID = user->UserID;
    reply.HashType = user->HashType;
    reply.HashMeta = user->HashMeta;
    responseClient(reply);
    return user;
  }

  // The local fallback of step 1: the user from random.db by name, then in full from verifier.db,
  // under DBCritical. When the lock cannot be taken, an empty record without error.
  Result<user::UserCtx> getUserInfo(const std::string& username) {
    Log().Info("getUserInfo: {}", username);
    const runtime::CriticalSection critical({{env_.dbCritical, "db.DBCritical"}}, env_.lockLimit,
                                            Log());
    if (!critical.entered()) return user::UserCtx();
    Result<db::RandomDbUserCtx> stored = env_.randomDb.GetUser("", username);
    if (!stored.ok()) {
      Log().Info("GetUser: {}", stored.error());
      return stored.error();
    }
    const std::shared_ptr<db::verifierDb> verifier = env_.verifierDb();
    Result<user::UserCtx> user = verifier->GetByUserID(stored->UserID);
    if (!user.ok()) Log().Info("GetByUserID ({})", user.error());
    return user;
  }

  // The server's engine over the user's verifier. An unusable verifier fails it; the failure is
  // logged here and answered in step 2, whose request the client sends after step 1's success.
  Result<srp::SRP> newServer(const std::string& verifier) {
    const Result<srp::Number>& k = handshakeMultiplier();
    Result<srp::SRP> server =
        k.ok() ? srp::NewSRPServer(srp::FindGroup(srp::kGroup2048), srp::NumberFromString(verifier),
                                   *k, env_.random)
               : Result<srp::SRP>(k.error());
    if (!server.ok()) Log().Error("Fail to create srp server ({})", server.error());
    return server;
  }

  // Step 2: the client's A in, B out. Without an engine the request is still read, so that the
  // step answers it and the client's next message starts afresh.
  Error exchangePartialKey(Result<srp::SRP>& server) {
    Log().Info("srp: exchange partial key");
    exchangePartialKeyResponse reply;
    exchangePartialKeyRequest request;
    RETURN_IF_ERROR(readRequest(request, reply, "Failed to read key request ({})",
                                "Failed to parse key request ({}, {})"));
    if (!server.ok()) {
      reply.SetErrorCode(kCodeInternal, "set partial key failed");
      return answer(reply, server.error());
    }
    if (Error error = server->SetOthersPublic(srp::Number::FromBytes(request.A))) {
      Log().Error("Failed to set other key ({})", error);
      reply.SetErrorCode(kCodeInternal, "set partial key failed");
      return answer(reply, error);
    }
    reply.Success = true;
    reply.B = server->EphemeralPublic().Bytes();
    responseClient(reply);
    return Error();
  }

  // Step 3: the client's proof in; M out only when the proof is good.
  Error challengeKey(srp::SRP& server, const std::string& identity, const std::string& salt) {
    Log().Info("srp: challenge key");
    challengeKeyResponse reply;
    challengeKeyRequest request;
    RETURN_IF_ERROR(readRequest(request, reply, "Fail to read challenge request failed ({})",
                                "Fail to parse challenge request ({})"));
    if (Result<std::span<const std::uint8_t>> key = server.Key(); !key.ok()) {
      Error error = Error::Wrap("Fail to get server session key", key.error());
      Log().Error("{}", error);
      reply.SetErrorCode(kCodeInternal, "get session key failed");
      return answer(reply, error);
    }
    const Result<std::span<const std::uint8_t>> m =
        server.M(srp::NumberFromString(salt).Bytes(), identity);
    if (!m.ok()) {
      Log().Error("Fail to generate challenge request ({})", m.error());
      reply.SetErrorCode(kCodeInternal, "generate challenge failed");
      return answer(reply, m.error());
    }
    if (!server.GoodClientProof(request.M)) {
      Error error = Error::New("srp_server GoodClientProof failed");
      Log().Warning("{}", error);
      reply.SetErrorCode(kCodeChallengeFailed, "challenge failed");
      return answer(reply, error);
    }
    reply.Success = true;
    reply.ServerM = std::vector<std::uint8_t>(m->begin(), m->end());
    responseClient(reply);
    return Error();
  }

  // Step 4: whether the client accepted M.
  Error doubleCheck() {
    Log().Info("srp: double check");
    doubleCheckResponse reply;
    doubleCheckRequest request;
    RETURN_IF_ERROR(readRequest(request, reply, "Fail to read challenge request failed ({})",
                                "Fail to parse challenge request ({})"));
    if (!request.Check) {
      reply.SetErrorCode(kCodeInternal, "srp validation failed");
      return answer(reply, Error::New("Client check srp failed"));
    }
    reply.Success = true;
    responseClient(reply);
    return Error();
  }

  // Reads the next message into `request`. A failure to read (the end of the stream included) or
  // to parse is logged with `readFailure` or `parseFailure`, answered on `reply` and returned.
  template <typename Request, typename Reply>
  Error readRequest(Request& request, Reply& reply, ReadFailureLog readFailure,
                    ParseFailureLog parseFailure) {
    Result<std::optional<Message>> message = channel_.Read();
    if (message.ok() && !message->has_value()) message = errEndOfStream();
    if (!message.ok()) {
      Log().Error<const Error&>(readFailure, message.error());
      reply.SetError(message.error(), "read request failed");
      return answer(reply, message.error());
    }
    if (Error error = DecodeJson(Text(**message), request)) {
      Log().Error<const Error&, std::string_view>(parseFailure, error, Text(**message));
      reply.SetErrorCode(kCodeBadRequest, "parse request failed");
      return answer(reply, error);
    }
    return Error();
  }

  // Writes `reply` and returns `error`, the failure it answers.
  template <typename Reply>
  Error answer(const Reply& reply, Error error) {
    responseClient(reply);
    return error;
  }

  // Writes a step's one reply; a failure is logged, and the next read finds the connection's end.
  template <typename Reply>
  void responseClient(const Reply& reply) {
    const Result<std::string> text = EncodeJson(reply);
    if (!text.ok()) {
      Log().Error("Fail to encode response ({})", text.error());
      return;
    }
    if (Error error = channel_.Write(crypto::AsBytes(*text))) {
      Log().Error("Response failed ({})", error);
    }
  }

  const HandshakeEnv& env_;
  IChannel& channel_;
};

}  // namespace

HandshakeEnv ProcessHandshakeEnv() {
  return HandshakeEnv{.logins = login_manager::LoginManager(),
                      .loginTimeout =
                          [] {
                            return std::chrono::seconds(runtime::GetIntConfig(
                                runtime::kLoginTimeoutConfig, kDefaultLoginTimeoutSeconds));
                          },
                      .flags = runtime::Flags(),
                      .verifierDb = [] { return db::VerifierDb(); },
                      .randomDb = db::RandomDb(),
                      .dbCritical = db::DBCritical(),
                      .lockLimit = db::kDBCriticalTimeout};
}

Result<crypto::SecretBytes> SrpHandshake(const HandshakeEnv& env, std::string_view data,
                                         IChannel& channel) {
  return srpHandshake(env, channel).Run(data);
}

}  // namespace corvqxia::ipc
