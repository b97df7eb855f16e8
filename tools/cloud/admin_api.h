#pragma once

// The administration interface: JSON over HTTP on a loopback address. Routes (docs/cloud.md shows
// each with an example):
//
//   GET  /devices                       every device: tenant, identity, status, refusal, connection
//   POST /devices                       register an enrolment record (201)
//   GET  /devices/{uuid}                one device
//   PUT  /devices/{uuid}/status         {"status": ..., "notify": ...}: set the status and tell a
//                                       connected device with "notifyDevice"
//   POST /devices/{uuid}/reject         refuse the device from now on and drop its connection
//   POST /devices/{uuid}/push           {"channel": ..., "data": ...}: send a message (409 when
//                                       the device is not connected)
//   GET  /devices/{uuid}/messages       the messages the device sent (?channel=NAME filters,
//                                       ?last=N keeps the newest N)
//   GET  /devices/{uuid}/masked         the same as the log shows them: {"time", "channel",
//                                       "text"} with the secrets masked as the agent masks them
//   POST /devices/{uuid}/upgrade        {"package": NAME, ...}: push "deviceUpgrade" for an agent
//                                       package of the packages folder (409 when the device is
//                                       not connected)
//   POST /devices/{uuid}/disconnectOn   {"channel": ...}: drop the device's connection when its
//                                       next message on the channel arrives, before the answer
//   POST /devices/{uuid}/stopReadingOn  {"channel": ...}: read nothing more from the device's
//                                       connection once its next message on the channel is handled
//   POST /devices/{uuid}/disconnect     drop the device's connection now, and what it sent that
//                                       was not read (409 when the device is not connected)
//   GET  /users                         every user, or a tenant's (?tenant=NAME)
//   POST /users                         add a user (201)
//   GET, PATCH, DELETE /users/{id}      show, change (new version), remove a user
//   GET, POST /users/{id}/otp           the user's one-time password (404 when it has none),
//                                       a new one
//   POST /tenants/{tenant}/userChangedEvent, /groupChangedEvent, /licenseChanged
//                                       send the event to every connected device of the tenant
//   GET, PUT /tenants/{tenant}/passwordPolicy
//                                       {"minPasswordLen": N, "passwordPolicy": N}: the policy
//                                       that devices of the tenant are told
//   GET  /commands                      every command, or a tenant's (?tenant=NAME)
//   POST /commands                      add a command (201) and tell the tenant's devices
//   GET, PATCH, DELETE /commands/{id}   show, change (new version), remove a command; a change
//                                       or removal is told to the tenant's devices
//   POST /commands/{id}/start, /stop    {"devices": [...]} (all of the tenant's when absent):
//                                       start a new job, stop the command's jobs
//   GET  /commands/{id}/results         the results the devices reported (?device=UUID filters)
//
// No GET changes anything. Failures are {"error": text} with 400 (bad request body), 404 (unknown
// route, device, user, command or tenant, or no one-time password), 405 (method not allowed on the
// route) or 409 (a push to or a disconnect of a device that is not connected, a user identifier or
// name or a command identifier already taken). The server answers only requests that present the
// administration token (AdminGuard).

#include <spdlog/logger.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cloud/command_directory.h"
#include "tools/cloud/command_results.h"
#include "tools/cloud/device_exchange.h"
#include "tools/cloud/device_links.h"
#include "tools/cloud/device_registry.h"
#include "tools/cloud/packages.h"
#include "tools/cloud/tenant_directory.h"
#include "tools/cloud/user_directory.h"

namespace corvqxia::tools::cloud {

struct AdminRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // path and query
  std::string body;
};

struct AdminResponse {
  unsigned status = 200;
  std::string body;  // JSON
};

// The "notifyDevice" action sent when an administrator moves a device from status `previous` to
// `next` without naming one: "remove" for "console-removed", "restrict" for "restricted",
// "unrestrict" when leaving "restricted", "approve" otherwise.
std::string DefaultNotifyAction(std::string_view previous, std::string_view next);

// The answer {"error": text} with `status`.
AdminResponse AdminFailure(unsigned status, const std::string& text);

// The decoded value of `name` in a query string; empty when absent.
std::string QueryValue(std::string_view query, std::string_view name);

// The agent packages that upgrades name, and where the devices fetch them.
struct UpgradeSource {
  const PackageShelf& packages;
  // "https://HOST:PORT" of the devices' endpoint; read at each push.
  const std::string& base_url;
};

class AdminApi {
 public:
  // Works on the cloud's state and links of `cloud`; `now_ms` is its clock (milliseconds since
  // 1970-01-01 UTC).
  AdminApi(const ExchangeContext& cloud, std::function<std::int64_t()> now_ms,
           UpgradeSource upgrades)
      : registry_(cloud.registry),
        users_(cloud.users),
        tenants_(cloud.tenants),
        commands_(cloud.commands),
        results_(cloud.results),
        links_(cloud.links),
        log_(cloud.log),
        now_ms_(std::move(now_ms)),
        upgrades_(upgrades) {}

  AdminResponse Handle(const AdminRequest& request);

 private:
  AdminResponse devices(const std::string& method, const std::vector<std::string>& segments,
                        std::string_view query, std::string_view body);
  AdminResponse users(const std::string& method, const std::vector<std::string>& segments,
                      std::string_view query, std::string_view body);

  AdminResponse listDevices() const;
  AdminResponse registerDevice(std::string_view body);
  AdminResponse showDevice(std::string_view device_uuid) const;
  AdminResponse setStatus(std::string_view device_uuid, std::string_view body);
  AdminResponse reject(std::string_view device_uuid);
  AdminResponse push(std::string_view device_uuid, std::string_view body);
  // The messages of GET /devices/{uuid}/messages, or of /masked when `masked`.
  AdminResponse messages(std::string_view device_uuid, std::string_view query, bool masked) const;
  AdminResponse upgrade(std::string_view device_uuid, std::string_view body);
  // POST /devices/{uuid}/disconnectOn or /stopReadingOn (`action`): arms the fault for the
  // channel of `body`.
  AdminResponse armFault(std::string_view device_uuid, std::string_view action,
                         std::string_view body);
  AdminResponse disconnect(std::string_view device_uuid);

  AdminResponse listUsers(std::string_view tenant) const;
  AdminResponse addUser(std::string_view body);
  AdminResponse showUser(std::string_view user_id) const;
  AdminResponse changeUser(std::string_view user_id, std::string_view body);
  AdminResponse removeUser(std::string_view user_id);
  // GET shows the user's one-time password and never makes one; POST makes a new one.
  AdminResponse otp(const std::string& method, std::string_view user_id);
  // Sends the event `channel` (from `body`) to every connected device of `tenant`.
  AdminResponse pushEvent(std::string_view tenant, std::string_view channel, std::string_view body);
  AdminResponse passwordPolicy(const std::string& method, std::string_view tenant,
                               std::string_view body);

  AdminResponse commands(const std::string& method, const std::vector<std::string>& segments,
                         std::string_view query, std::string_view body);
  AdminResponse addCommand(std::string_view body);
  AdminResponse showCommand(std::string_view command_id) const;
  AdminResponse changeCommand(std::string_view command_id, std::string_view body);
  AdminResponse removeCommand(std::string_view command_id);
  // POST /commands/{id}/start and /stop.
  AdminResponse startOrStop(std::string_view action, std::string_view command_id,
                            std::string_view body);
  // Tells the command's tenant that it was added, changed or removed, and logs `what` was done.
  void announce(const CloudCommand& command, std::string_view what, bool removed);

  DeviceRegistry& registry_;
  UserDirectory& users_;
  TenantDirectory& tenants_;
  CommandDirectory& commands_;
  CommandResults& results_;
  DeviceLinks& links_;
  spdlog::logger& log_;
  const std::function<std::int64_t()> now_ms_;
  const UpgradeSource upgrades_;
};

}  // namespace corvqxia::tools::cloud
