#pragma once

// What the sign-in actions share: building the reply, asking the cloud, wiping request bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "lib/channel_manager/request_manager.h"
#include "lib/ipc/handler/env.h"
#include "lib/ipc/log.h"
#include "lib/ipc/records.h"
#include "lib/ipc/router.h"

namespace corvqxia::ipc {

// An action over `env` with nothing to do after its reply.
class EnvHandler : public IHandler {
 public:
  explicit EnvHandler(ActionEnv env) : env_(std::move(env)) {}
  void AfterHandle(const Response& /*response*/) override {}

 protected:
  const ActionEnv env_;
};

// How an action ended: its result record, or the error it failed with.
template <typename T>
using Outcome = std::variant<T, ErrorResult>;

// The result `convert` makes of the record of `outcome`, or the error of `outcome`.
template <typename R, typename T, typename F>
Outcome<R> Convert(const Outcome<T>& outcome, F convert) {
  if (const auto* failure = std::get_if<ErrorResult>(&outcome)) return *failure;
  return convert(std::get<T>(outcome));
}

// {"success":false,"data":{"code":code,"reason":reason}}.
Response ErrorResponse(std::int64_t code, std::string reason);

// setResponse: {"success":true,"data":result}, or the error reply of `outcome`.
template <protocol::JsonEncodable T>
Response SetResponse(const Outcome<T>& outcome) {
  if (const auto* failure = std::get_if<ErrorResult>(&outcome)) {
    return ErrorResponse(failure->Code, failure->Reason);
  }
  Response response;
  if (Error error = response.SetData(true, std::get<T>(outcome))) {
    return ErrorResponse(kCodeInternal, "encode response failed");
  }
  return response;
}

// The error a failed cloud request turns into: code 6 "server no response" for the request
// manager's time-out, code 1 "request error" for any other failure.
ErrorResult CloudFailure(const Error& error);

// Asks the cloud on `channel` for the answer keyed `key`, allowing env.cloudLimit. An answer of
// another type than T is code 1 "invalid response".
template <typename T>
Outcome<T> AskCloud(const ActionEnv& env, std::string_view channel, const std::string& key,
                    const channel_manager::Payload& payload) {
  Result<channel_manager::Answer> answer = env.request(channel, key, payload, env.cloudLimit);
  if (!answer.ok()) return CloudFailure(answer.error());
  const T* message = answer->template As<T>();
  if (message == nullptr) return ErrorResult{kCodeInternal, "invalid response"};
  return *message;
}

// Decodes the request `data` into `request`; a failure is logged as the error
// "`failText` (failure)".
template <typename T>
bool ParseRequest(const protocol::RawJson& data, T& request,
                  std::string_view failText = "Fail to parse request") {
  if (Error error = DecodeJson(data.bytes, request)) {
    Log().Error("{} ({})", failText, error);
    return false;
  }
  return true;
}

// The error of a request that does not parse.
inline ErrorResult RequestError() { return ErrorResult{kCodeBadRequest, "request error"}; }

// clearBytes: overwrites `bytes` with zeros where they lie, keeping the length.
void ClearBytes(std::string& bytes);

// The error of an action refused while the conversation with the cloud is down.
inline ErrorResult ServerDisconnected() {
  return ErrorResult{kCodeUnavailable, "server disconnected"};
}

}  // namespace corvqxia::ipc
