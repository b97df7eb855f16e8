#include "lib/ipc/handler/status.h"

#include <algorithm>
#include <chrono>

#include "lib/ipc/handler/action_records.h"

namespace corvqxia::ipc {
Response SetConnectedHandler::Handle(protocol::RawJson& data) {
  SetConnectedRequest request;
  if (!ParseRequest(data, request)) return SetResponse<EmptyResult>(RequestError());
  Log().Info("===== setconnected!!!! {}", request.Connected);
  const auto waitOnline = [this](bool online) {
    return env_.flags.Wait(runtime::kConversationOnlineFlag, online, env_.abort,
                           env_.connectionSwitchLimit);
  };
  bool reached = false;
  if (request.Connected) {
    env_.flags.Unset({runtime::kDisconnectSwitchFlag});
    reached = waitOnline(true);
  } else {
    // A connection on its way up is let finish first, so that closing it is final; a cloud that
    // never answers does not keep the switch from being turned off.
    (void)waitOnline(true);
    env_.flags.Set({runtime::kDisconnectSwitchFlag});
    env_.closeConnection();
    reached = waitOnline(false);
  }
  // A stopping service ends the wait and is not a failure of the switch.
  if (!reached && !env_.abort.Cancelled()) {
    Log().Warning("===== setconnected!!!! {} not reached within {}", request.Connected,
                  DurationText(env_.connectionSwitchLimit));
    return SetResponse<EmptyResult>(ErrorResult{kCodeUnavailable, "server no response"});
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
