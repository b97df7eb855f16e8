#include "tools/cloud/upgrade_check.h"

#include <fmt/format.h>

#include "lib/crypto/base64.h"
#include "lib/protocol/device.h"
#include "lib/websocket/connection.h"
#include "tools/wss_server/signature_check.h"

namespace corvqxia::tools::cloud {

Result<std::string> CheckUpgrade(const websocket::sign::Request& request,
                                 const DeviceRegistry& registry) {
  const std::string_view info_header = request.Header(websocket::kUserInfoHeader);
  if (info_header.empty()) return Error::New("no client information");
  const Result<crypto::SecretBytes> info_json = crypto::Base64Decode(info_header);
  if (!info_json.ok()) return Error::Wrap("client information", info_json.error());
  protocol::WebsocketClientInfo info;
  if (Error err = protocol::DecodeJson(crypto::AsText(*info_json), info); !err.ok()) {
    return Error::Wrap("client information", err);
  }
  if (info.Role != protocol::kClientRoleDevice) {
    return Error::New(fmt::format("role {:?} is not a device", info.Role));
  }
  const Result<DeviceRecord> device = registry.Find(info.ID);
  if (!device.ok()) return Error::Prefix(fmt::format("device {:?}", info.ID), device.error());
  if (device->Tenant != info.Company) {
    return Error::New(fmt::format("device {:?} is not of tenant {:?}", info.ID, info.Company));
  }
  if (device->Rejected) return Error::New(fmt::format("device {:?} is rejected", info.ID));

  const Result<wss::RsaPublicKey> key = wss::RsaPublicKey::FromPem(device->PublicKey);
  if (!key.ok()) return Error::Wrap("registered key", key.error());
  const Error signature = wss::CheckRequestSignature(request, *key);
  if (signature.Is(wss::ErrBadSignature())) {
    return Error::New(fmt::format("bad signature for device {:?}", info.ID));
  }
  if (!signature.ok()) return signature;
  return info.ID;
}

}  // namespace corvqxia::tools::cloud
