#include "tools/cloud/command_push.h"

#include <array>

#include "lib/crypto/random.h"
#include "lib/protocol/message.h"

namespace corvqxia::tools::cloud {
namespace {

template <typename Record>
Result<std::vector<std::string>> SendToTenantOf(const DeviceRegistry& registry, DeviceLinks& links,
                                                const CloudCommand& command,
                                                std::string_view channel, const Record& record,
                                                std::span<const std::string> only) {
  ASSIGN_OR_RETURN(const std::string envelope, protocol::EncodeMessage(channel, record));
  return SendToTenant(registry, links, command.Tenant, envelope, only);
}

}  // namespace

Result<std::vector<std::string>> SendCommandChange(const DeviceRegistry& registry,
                                                   DeviceLinks& links, const CloudCommand& command,
                                                   bool removed) {
  protocol::CommandChange change{std::vector<protocol::CommandListItem>(),
                                 std::vector<protocol::DeletedCommand>()};
  if (removed) {
    change.Deleted->push_back({command.CommandID});
  } else {
    change.Commands->push_back(command.ListItem());
  }
  return SendToTenantOf(registry, links, command, protocol::channel::kCommandChangedEvent, change,
                        {});
}

Result<StartedJob> SendCommandStart(const DeviceRegistry& registry, DeviceLinks& links,
                                    const CloudCommand& command, std::string_view trigger_by,
                                    std::span<const std::string> only) {
  std::array<char, 36> uuid;
  RETURN_IF_ERROR(crypto::NewRandomUuid(uuid));
  StartedJob job{std::string(uuid.data(), uuid.size()), {}};
  ASSIGN_OR_RETURN(
      job.Devices,
      SendToTenantOf(registry, links, command, protocol::channel::kCommandStart,
                     protocol::CommandStart{job.JobID, command.CommandID, command.ContentVersion,
                                            std::string(trigger_by)},
                     only));
  return job;
}

Result<std::vector<std::string>> SendCommandStop(const DeviceRegistry& registry, DeviceLinks& links,
                                                 const CloudCommand& command,
                                                 std::span<const std::string> only) {
  return SendToTenantOf(registry, links, command, protocol::channel::kCommandStop,
                        protocol::CommandStop{command.CommandID}, only);
}

}  // namespace corvqxia::tools::cloud
