#pragma once

// "user_signin": the sign-in client reports a user's sign-in, which starts the sign-in-triggered
// commands on an approved device.

#include <functional>
#include <memory>
#include <string>

#include "lib/command/command_manager.h"
#include "lib/ipc/handler/action_records.h"
#include "lib/ipc/router.h"
#include "lib/protocol/codec.h"
#include "lib/runtime/device_status_store.h"

namespace corvqxia::ipc {

// Always answers {"success":false,"data":null}, as the client expects.
class UserSignInHandler final : public IHandler {
 public:
  explicit UserSignInHandler(
      std::shared_ptr<command::ICommandManager> manager,
      std::function<std::string()> deviceStatus = [] { return runtime::GetDeviceStatus(); })
      : Manager(std::move(manager)), deviceStatus_(std::move(deviceStatus)) {}

  Response Handle(protocol::RawJson& data) override;
  void AfterHandle(const Response& /*response*/) override {}

 private:
  const std::shared_ptr<command::ICommandManager> Manager;
  const std::function<std::string()> deviceStatus_;
};

}  // namespace corvqxia::ipc
