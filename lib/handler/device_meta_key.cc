#include <openssl/crypto.h>

#include "lib/crypto/master_key.h"
#include "lib/handler/handlers.h"
#include "lib/handler/log.h"
#include "lib/protocol/device.h"
#include "lib/runtime/flag_watcher.h"

namespace corvqxia::handler {

void DeviceMetaKey::Handle(std::string_view data) {
  protocol::DeviceMetaKeyMessage message;
  if (Error error = DecodeJson(data, message)) {
    Log().Error("Fail to parse device meta key: {}", error);
    return;
  }
  Error error = crypto::DecryptMasterKey(message.Key);
  OPENSSL_cleanse(message.Key.data(), message.Key.capacity());
  if (error) {
    Log().Error("DecryptMasterKey failed: {}", error);
    return;
  }
  runtime::Flags().Set({runtime::kMasterKeyReadyFlag});
  Log().Info("master key ready");
}

}  // namespace corvqxia::handler
