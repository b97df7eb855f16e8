#include "lib/ipc/handler/user_signin.h"

#include "lib/ipc/log.h"

namespace corvqxia::ipc {

Response UserSignInHandler::Handle(protocol::RawJson& data) {
  if (deviceStatus_() != runtime::kStatusApproved) {
    Log().Info("device not approved, ignore checking user signin command");
    return Response{};
  }
  UserSignInRequest request;
  if (Error error = protocol::DecodeJson(data.bytes, request)) {
    Log().Error("fail to parse request ({})", error);
    return Response{};
  }
  Manager->HandleUserSignIn(request.Domain, request.Username);
  return Response{};
}

}  // namespace corvqxia::ipc
