#pragma once

// The check of a device's WebSocket opening request: who it claims to be ("X-QX-User-Info") and
// the proof ("X-QX-Signature" over the request's sign string under the registered key).

#include <string>

#include "lib/utils/error.h"
#include "lib/websocket/sign/sign.h"
#include "tools/cloud/device_registry.h"

namespace corvqxia::tools::cloud {

// The only path a device connects to.
inline constexpr char kWebsocketPath[] = "/ws/v1/websocket";

// The identity of the device that `request` opens a connection for, or why it is refused: the
// client information is missing, not Base64 of a WebsocketClientInfo or not of the role "device";
// the device is unknown, of another tenant or rejected; the signature is missing, not Base64 or
// not valid for the sign string under the device's public key.
Result<std::string> CheckUpgrade(const websocket::sign::Request& request,
                                 const DeviceRegistry& registry);

}  // namespace corvqxia::tools::cloud
