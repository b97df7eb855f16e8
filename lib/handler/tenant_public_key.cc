#include "lib/handler/handlers.h"
#include "lib/handler/log.h"
#include "lib/protocol/tenant.h"
#include "lib/runtime/flag_watcher.h"
#include "lib/utils/mutex.h"

namespace corvqxia::handler {
namespace {

// The process-wide tenant public key; readers copy it whole under the lock.
class tenantKeyHolder {
 public:
  void Set(std::string key) EXCLUDES(lock_) {
    MutexLock hold(lock_);
    key_ = std::move(key);
  }
  std::string Get() EXCLUDES(lock_) {
    MutexLock hold(lock_);
    return key_;
  }

 private:
  Mutex lock_;
  std::string key_ GUARDED_BY(lock_);
};

tenantKeyHolder& tenantKey() {
  static tenantKeyHolder* holder = new tenantKeyHolder();  // lives until the process ends
  return *holder;
}

}  // namespace

void TenantPublicKey::Handle(std::string_view data) {
  protocol::TenantKeyMessage message;
  if (Error error = DecodeJson(data, message)) {
    Log().Error("fail to parse tenant public key: {}", error);
    return;
  }
  if (message.PublicKey.empty()) {
    Log().Error("tenant public key is empty, ignored");
    return;
  }
  tenantKey().Set(std::move(message.PublicKey));
  runtime::Flags().Set({runtime::kTenantKeyReadyFlag});
}

std::string TenantPublicKeyText() { return tenantKey().Get(); }

}  // namespace corvqxia::handler
