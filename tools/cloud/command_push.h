#pragma once

// The command messages the cloud pushes to the connected devices of a command's tenant: a change
// ("commandChangedEvent"), a start ("commandStart") and a stop ("commandStop"). Each gives the
// devices it went to; `only`, when not empty, limits them to the devices it names.

#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/protocol/codec.h"
#include "lib/utils/error.h"
#include "tools/cloud/command_directory.h"
#include "tools/cloud/device_links.h"
#include "tools/cloud/device_registry.h"

namespace corvqxia::tools::cloud {

// The "triggerBy" of the jobs the administrator starts and of those the schedule starts.
inline constexpr char kTriggerByAdmin[] = "admin";
inline constexpr char kTriggerBySchedule[] = "schedule";

// A job started on devices: its identifier, the same on each of them.
struct StartedJob {
  std::string JobID;
  std::vector<std::string> Devices;

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("jobID", &StartedJob::JobID),
                            protocol::Field("devices", &StartedJob::Devices));
  }
};

// Announces `command` as added or changed, or as removed when `removed`.
Result<std::vector<std::string>> SendCommandChange(const DeviceRegistry& registry,
                                                   DeviceLinks& links, const CloudCommand& command,
                                                   bool removed);
// Starts `command` as a new job (a random UUID) started by `trigger_by`.
Result<StartedJob> SendCommandStart(const DeviceRegistry& registry, DeviceLinks& links,
                                    const CloudCommand& command, std::string_view trigger_by,
                                    std::span<const std::string> only = {});
// Stops the command's waiting and running jobs.
Result<std::vector<std::string>> SendCommandStop(const DeviceRegistry& registry, DeviceLinks& links,
                                                 const CloudCommand& command,
                                                 std::span<const std::string> only = {});

}  // namespace corvqxia::tools::cloud
