#pragma once

// The actions about the agent's state: the cloud connection (asked and switched), the master key,
// a login check and an activity event reported by the sign-in client.

#include "lib/ipc/handler/reply.h"

namespace corvqxia::ipc {

// "set_connected": switches the cloud connection off ({"connected":false}: waits until it is up,
// keeps the supervisor from reconnecting, closes it and waits until it is down) or on again (and
// waits until it is up). Each wait ends when the service stops (answered as a success) or after
// ActionEnv::connectionSwitchLimit, answered with code 6 "server no response".
class SetConnectedHandler final : public EnvHandler {
 public:
  using EnvHandler::EnvHandler;
  Response Handle(protocol::RawJson& data) override;
};

// "check_websocket_connected": {"ready": whether the conversation is online}.
class CheckWebsocketConnectedHandler final : public EnvHandler {
 public:
  using EnvHandler::EnvHandler;
  Response Handle(protocol::RawJson& data) override;
};

// "check_master_key": {"ready": whether the master key is held}.
class CheckMasterKeyHandler final : public EnvHandler {
 public:
  using EnvHandler::EnvHandler;
  Response Handle(protocol::RawJson& data) override;
};

// "check_login": logs the process id and tells the log collection that an error happened.
class CheckLoginHandler final : public EnvHandler {
 public:
  using EnvHandler::EnvHandler;
  Response Handle(protocol::RawJson& data) override;
};

// "add_activity": hands the event to the activity cache. A request that does not parse is
// answered {"success":false,"data":{}}.
class AddActivityHandler final : public EnvHandler {
 public:
  using EnvHandler::EnvHandler;
  Response Handle(protocol::RawJson& data) override;
};

}  // namespace corvqxia::ipc
