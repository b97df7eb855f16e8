#include "lib/ipc/handler/status.h"

#include <algorithm>
#include <chrono>

#include "lib/ipc/handler/action_records.h"

namespace corvqxia::ipc {
Response SetConnectedHandler::Handle(protocol::RawJson& data) {
  SetConnectedRequest request;
  if (!ParseRequest(data, request)) return SetResponse<EmptyResult>(RequestError());
  Log().Info("===== setconnected!!!! {}", request.Connected);
  if (request.Connected) {
    env_.flags.Unset({runtime::kDisconnectSwitchFlag});
    (void)env_.flags.Wait(runtime::kConversationOnlineFlag, true, env_.abort, kNoLimit);
  } else {
    (void)env_.flags.Wait(runtime::kConversationOnlineFlag, true, env_.abort, kNoLimit);
    env_.flags.Set({runtime::kDisconnectSwitchFlag});
    env_.closeConnection();
    (void)env_.flags.Wait(runtime::kConversationOnlineFlag, false, env_.abort, kNoLimit);
  }
  Log().Info("===== setconnected!!!! {} done", request.Connected);
  return SetResponse<EmptyResult>(EmptyResult{});
}

Response CheckWebsocketConnectedHandler::Handle(protocol::RawJson& /*data*/) {
  return SetResponse<ReadyResult>(ReadyResult{env_.flags.Get(runtime::kConversationOnlineFlag)});
}

Response CheckMasterKeyHandler::Handle(protocol::RawJson& /*data*/) {
  return SetResponse<ReadyResult>(ReadyResult{env_.masterKeyReady()});
}

Response CheckLoginHandler::Handle(protocol::RawJson& data) {
  CheckLoginRequest request;
  if (!ParseRequest(data, request)) return SetResponse<EmptyResult>(RequestError());
  Log().Info("ProcessId={}", request.ProcessID);
  env_.notifyError();
  return SetResponse<EmptyResult>(EmptyResult{});
}

Response AddActivityHandler::Handle(protocol::RawJson& data) {
  AddActivityRequest request;
  if (!ParseRequest(data, request)) {
    Response response;
    (void)response.SetData(false, EmptyResult{});
    return response;
  }
  // Clamped to what the clock can hold, so that no value overflows its conversion.
  using Millis = std::chrono::milliseconds;
  const auto limit = std::chrono::duration_cast<Millis>(Clock::TimePoint::max().time_since_epoch());
  const Clock::TimePoint time{Millis(std::clamp(request.LogTime, -limit.count(), limit.count()))};
  env_.addActivity(static_cast<int>(request.Level), time, request.Actor, request.Event,
                   request.DisplayArgs);
  return SetResponse<EmptyResult>(EmptyResult{});
}

}  // namespace corvqxia::ipc
