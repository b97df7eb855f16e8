#pragma once

// The handlers of the channels through which the identity cloud steers the device itself: its
// master key, its status, its removal or restriction, its upgrade, notifications, and the answers
// to the password and one-time-password questions asked for the sign-in client. Each runs on the
// conversation's dispatcher, decodes its record, acts and logs its own failures.

#include <memory>
#include <string>
#include <string_view>

#include "lib/auto_update/update_runner.h"
#include "lib/handler/sync_service.h"
#include "lib/utils/error.h"
#include "lib/websocket/conversation.h"
#include "lib/websocket/message_route.h"

namespace corvqxia::handler {

// Logs and ignores every message routed to it.
class Dummy : public websocket::MessageHandlerInterface {
 public:
  void Handle(std::string_view data) override;
};

// "deviceMetaKey": decrypts the master key and raises the master-key-ready flag.
class DeviceMetaKey : public websocket::MessageHandlerInterface {
 public:
  void Handle(std::string_view data) override;
};

// "deviceStatus": stores the status the cloud reports and raises the device-status-ready flag.
class DeviceStatus : public websocket::MessageHandlerInterface {
 public:
  void Handle(std::string_view data) override;
};

// "deviceUpgrade": the installer the cloud names for this device, fetched and started by the
// self-update off the dispatcher.
class DeviceUpgrade : public websocket::MessageHandlerInterface {
 public:
  // `updates` must outlive the handler.
  explicit DeviceUpgrade(auto_update::UpdateRunner& updates) : updates_(updates) {}
  void Handle(std::string_view data) override;

 private:
  auto_update::UpdateRunner& updates_;
};

// "error": removal, duplicate identity or restriction of the device, by code.
class ErrorHandler : public websocket::MessageHandlerInterface {
 public:
  // `conversation` must outlive the handler; its connection is closed on removal.
  explicit ErrorHandler(websocket::conversation& conversation) : conversation_(conversation) {}
  void Handle(std::string_view data) override;

 private:
  websocket::conversation& conversation_;
};

// "notifyDevice": a change of the device's state (the connection is closed so that the next one
// fetches it) or a request for a user synchronisation.
class NotifyDevice : public websocket::MessageHandlerInterface {
 public:
  // `conversation` must outlive the handler; `sync` may be null (no synchronisation here).
  NotifyDevice(websocket::conversation& conversation, std::shared_ptr<ISyncService> sync)
      : conversation_(conversation), SyncService(std::move(sync)) {}
  void Handle(std::string_view data) override;

 private:
  websocket::conversation& conversation_;
  std::shared_ptr<ISyncService> SyncService;
};

// "tenantPublicKey": keeps the tenant's public key and raises the tenant-key-ready flag.
class TenantPublicKey : public websocket::MessageHandlerInterface {
 public:
  void Handle(std::string_view data) override;
};

// The answer handlers: each hands the decoded answer to the asker waiting through the request
// manager of its channel.
class TenantPasswordPolicy : public websocket::MessageHandlerInterface {
 public:
  void Handle(std::string_view data) override;
};

class UserRegenOTP : public websocket::MessageHandlerInterface {
 public:
  void Handle(std::string_view data) override;
};

class UserResetPassword : public websocket::MessageHandlerInterface {
 public:
  void Handle(std::string_view data) override;
};

class UserVerifyOTP : public websocket::MessageHandlerInterface {
 public:
  void Handle(std::string_view data) override;
};

// After a status write of the error handlers: raises the device-status-ready flag when `error` is
// empty, else logs it.
void noteStoredStatus(const Error& error);

// Stores `status` (noteStoredStatus), then gives the computer back to its administrators when none
// of them is enabled.
void setDeviceStatusAndDoQuit(const std::string& status);

// The tenant's public key as last received; empty before the first one. Safe from any thread.
std::string TenantPublicKeyText();

}  // namespace corvqxia::handler
