#pragma once

// The cloud's live connections to devices, as the administration interface and the device
// exchange reach them. Used on the server's I/O thread.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cloud/device_registry.h"

namespace corvqxia::tools::cloud {

class DeviceLinks {
 public:
  virtual ~DeviceLinks() = default;
  virtual bool IsConnected(std::string_view device_uuid) const = 0;
  // Queues an envelope for the connected device; false when it is not connected.
  virtual bool Send(std::string_view device_uuid, std::string envelope) = 0;
  // Closes the device's connection, if it has one.
  virtual void Disconnect(std::string_view device_uuid) = 0;
  // Closes the device's connection when its next message on `channel` arrives: the message is
  // kept and handled as any other, but nothing more goes back on that connection (a connection
  // lost in the middle of a request, for tests). Replaces what was armed before for the device.
  virtual void DisconnectOnNext(std::string_view device_uuid, std::string channel) = 0;
  // Reads nothing more from the device's connection once its next message on `channel` has been
  // handled: what the device sends after it waits unread until the connection is closed (a
  // cloud that stopped reading while a message was on its way, for tests). Replaces what was
  // armed before for the device.
  virtual void StopReadingAfterNext(std::string_view device_uuid, std::string channel) = 0;
};

// Sends `envelope` to every connected device of `tenant` (only to those named in `only` unless it
// is empty) and gives the devices it went to.
std::vector<std::string> SendToTenant(const DeviceRegistry& registry, DeviceLinks& links,
                                      std::string_view tenant, const std::string& envelope,
                                      std::span<const std::string> only = {});

}  // namespace corvqxia::tools::cloud
