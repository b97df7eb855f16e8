#pragma once

// Which handler takes each channel of the conversation, by stage of the initial exchange and by
// device status. Every table starts from the dummy table, so that the channels the cloud may
// push always find a handler.

#include <memory>
#include <optional>
#include <string>

#include "lib/command/command_manager.h"
#include "lib/handler/sync_service.h"
#include "lib/runtime/worker_group.h"
#include "lib/websocket/conversation.h"
#include "lib/websocket/message_route.h"

namespace corvqxia::service {

// The command channels' handlers: they work on `manager` and run the work of each start, stop and
// change message on `workers`, which must outlive the routes.
struct CommandChannels {
  std::shared_ptr<command::CommandManager> manager;
  WorkerGroup& workers;
};

// A fresh table routing each of the cloud's channels to a handler that only logs.
websocket::MessageRoute getDummyRouteMap();

// The tables themselves; the handlers keep a reference to `conversation`. A status other than
// "staged", "approved" or "restricted" has no table. `sync` (may be null) is the user
// synchronisation that notifications and events start; without it the user channels of the
// "approved" table stay on the dummy handler. Without `commands` (may be null) the command
// channels of the "approved" table stay on the dummy handler too.
websocket::MessageRoute getRouteBeforeMetaKeyReady(websocket::conversation& conversation);
websocket::MessageRoute getRouteBeforeDeviceStatusReady(websocket::conversation& conversation);
std::optional<websocket::MessageRoute> getRouteForStatus(
    websocket::conversation& conversation, const std::string& status,
    std::shared_ptr<handler::ISyncService> sync, const CommandChannels* commands = nullptr);

// Each installs its table in `conversation`.
void SetDummyRouteMap(websocket::conversation& conversation);
void SetRouteBeforeMetaKeyReady(websocket::conversation& conversation);
void SetRouteBeforeDeviceStatusReady(websocket::conversation& conversation);

// Installs the table of `status` and returns true; without one installs nothing and returns
// false.
bool SetRouteForStatus(websocket::conversation& conversation, const std::string& status,
                       std::shared_ptr<handler::ISyncService> sync,
                       const CommandChannels* commands = nullptr);

}  // namespace corvqxia::service
