#include "lib/ipc/handler/env.h"

#include "lib/activity/activity.h"
#include "lib/crypto/master_key.h"
#include "lib/handler/handlers.h"
#include "lib/logger/log_report.h"
#include "lib/runtime/abort_signal.h"
#include "lib/runtime/config_manager.h"
#include "lib/websocket/conversation.h"

namespace corvqxia::ipc {
namespace {

constexpr long long kDefaultLoginTimeoutSeconds = 5;

}  // namespace

ActionEnv ProcessActionEnv() {
  return ActionEnv{
      .flags = runtime::Flags(),
      .abort = runtime::AbortSignal(),
      .request = channel_manager::Request,
      .conversation = websocket::Conversation(),
      .closeConnection = [] { websocket::Conversation().Stop(); },
      .logins = login_manager::LoginManager(),
      .loginTimeout =
          [] {
            return Duration(std::chrono::seconds(
                runtime::GetIntConfig(runtime::kLoginTimeoutConfig, kDefaultLoginTimeoutSeconds)));
          },
      .randomDb = db::RandomDb(),
      .verifierDb = [] { return db::VerifierDb(); },
      .masterDecrypt =
          [](std::span<const std::uint8_t> sealed) { return crypto::MasterDecrypt(sealed); },
      .masterKeyReady = crypto::IsMasterKeyReady,
      .tenantPublicKey = handler::TenantPublicKeyText,
      .notifyError = logger::NotifyErrorFired,
      .addActivity =
          [](int level, Clock::TimePoint time, const std::string& actor, const std::string& event,
             const std::vector<std::string>& displayArgs) {
            activity::AddToCache(0, level, time, actor, event, displayArgs);
          },
  };
}

}  // namespace corvqxia::ipc
