#pragma once

// What the sign-in actions work on: the process's own by default (ProcessActionEnv), stand-ins in
// tests. Everything must outlive the handlers that hold it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/channel_manager/conversation_port.h"
#include "lib/channel_manager/request_manager.h"
#include "lib/crypto/protector.h"
#include "lib/db/random_db.h"
#include "lib/db/verifier_db.h"
#include "lib/login_manager/login_manager.h"
#include "lib/runtime/flag_watcher.h"
#include "lib/utils/clock.h"
#include "lib/utils/duration.h"
#include "lib/utils/error.h"
#include "lib/utils/signal.h"

namespace corvqxia::command {
class ICommandManager;
}  // namespace corvqxia::command

namespace corvqxia::ipc {

struct ActionEnv {
  runtime::FlagWatcher& flags;
  // Ends the waits of the actions when the service stops.
  Context abort;
  // A question to the identity cloud through the request manager of `channel`.
  std::function<Result<channel_manager::Answer>(std::string_view channel, const std::string& key,
                                                const channel_manager::Payload& payload,
                                                Duration timeout)>
      request;
  // Where the request for the tenant's public key is queued.
  channel_manager::IConversationPort& conversation;
  // Closes the current conversation's connection.
  std::function<void()> closeConnection;
  login_manager::ILoginManager& logins;
  // The time allowed for a login request (the setting "login_timeout").
  std::function<Duration()> loginTimeout;
  db::randomDb& randomDb;
  // The verifier store current now; null while it is not open.
  std::function<std::shared_ptr<db::verifierDb>()> verifierDb;
  // The plain data of `sealed`, which is encrypted with the master key, in a new Protector.
  std::function<Result<std::unique_ptr<crypto::Protector>>(std::span<const std::uint8_t> sealed)>
      masterDecrypt;
  std::function<bool()> masterKeyReady;
  // The tenant's public key as last received.
  std::function<std::string()> tenantPublicKey;
  // Tells the log collection that an error has happened.
  std::function<void()> notifyError;
  // Hands one event to the activity cache.
  std::function<void(int level, Clock::TimePoint time, const std::string& actor,
                     const std::string& event, const std::vector<std::string>& displayArgs)>
      addActivity;

  // The command scheduler that "user_signin" reports to; none while the agent has no command store.
  std::shared_ptr<command::ICommandManager> commands = nullptr;

  // How long a cloud request waits for its answer.
  Duration cloudLimit = std::chrono::seconds(10);
  // How long "get_tenant_public_key" waits for the key to arrive.
  Duration tenantKeyLimit = std::chrono::seconds(5);
  // The pause between two looks at a user's status after a password was set.
  Duration statusPollInterval = std::chrono::seconds(1);
  // How long "set_connected" waits for the connection to come up or go down.
  Duration connectionSwitchLimit = std::chrono::seconds(30);
  // Waits `delay` unless `abort` fires first; true when aborted. The status polls pause with it.
  std::function<bool(const Context& abort, Duration delay)> sleep =
      [](const Context& abort, Duration delay) { return abort.WaitFor(delay); };
};

// The process's flags, abort signal, request managers, conversation, login manager, stores,
// master key, tenant key, log collection and activity cache.
ActionEnv ProcessActionEnv();

}  // namespace corvqxia::ipc
