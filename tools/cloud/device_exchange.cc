#include "tools/cloud/device_exchange.h"

#include <fmt/format.h>

#include "lib/protocol/device.h"
#include "lib/protocol/message.h"
#include "lib/protocol/user.h"
#include "lib/websocket/message_log.h"

namespace corvqxia::tools::cloud {
namespace {

template <typename Record>
void Reply(std::string_view channel, const Record& record, std::vector<std::string>& replies,
           const std::string& device_uuid, spdlog::logger& log) {
  Result<std::string> envelope = protocol::EncodeMessage(channel, record);
  if (!envelope.ok()) {
    log.error("{} cannot answer [{}]: {}", device_uuid, channel, envelope.error());
    return;
  }
  replies.push_back(std::move(*envelope));
}

// The answer to a "user" request of a device of `tenant`.
Result<protocol::UserInfos> AnswerUsers(const UserDirectory& users, std::string_view tenant,
                                        const protocol::RawJson& data) {
  protocol::GetUsers request;
  RETURN_IF_ERROR(protocol::DecodeJson(data.bytes, request));
  return users.Answer(tenant, request);
}

}  // namespace

std::vector<std::string> AnswerDeviceMessage(DeviceRegistry& registry, const UserDirectory& users,
                                             const std::string& device_uuid, std::string_view text,
                                             std::int64_t now_ms, spdlog::logger& log) {
  protocol::Message message;
  if (Error err = protocol::DecodeJson(text, message); !err.ok()) {
    log.warn("{} <<< dropped a message that is not a channel message: {}", device_uuid, err);
    return {};
  }
  log.info("{} <<< {}", device_uuid, websocket::filterOutSensitiveResponse(message));
  if (Error err = registry.AddMessage(device_uuid, {now_ms, message.Channel, message.Data});
      !err.ok()) {
    log.warn("{} message not kept: {}", device_uuid, err);
  }

  std::vector<std::string> replies;
  if (message.Channel != protocol::channel::kDeviceMetaKey &&
      message.Channel != protocol::channel::kDeviceStatus &&
      message.Channel != protocol::channel::kUser) {
    return replies;
  }
  const Result<DeviceRecord> device = registry.Find(device_uuid);
  if (!device.ok()) {
    log.warn("{} cannot answer [{}]: {}", device_uuid, message.Channel, device.error());
    return replies;
  }
  if (message.Channel == protocol::channel::kDeviceMetaKey) {
    Reply(message.Channel, protocol::DeviceMetaKeyMessage{device->DeviceMetaKey}, replies,
          device_uuid, log);
  } else if (message.Channel == protocol::channel::kDeviceStatus) {
    Reply(message.Channel, protocol::DeviceStatusMessage{device->Status}, replies, device_uuid,
          log);
  } else {
    const Result<protocol::UserInfos> answer = AnswerUsers(users, device->Tenant, message.Data);
    if (!answer.ok()) {
      log.warn("{} cannot answer [{}]: {}", device_uuid, message.Channel, answer.error());
      return replies;
    }
    Reply(message.Channel, *answer, replies, device_uuid, log);
  }
  return replies;
}

std::string OutgoingLogLine(const std::string& device_uuid, std::string_view envelope) {
  protocol::Message message;
  if (Error err = protocol::DecodeJson(envelope, message); !err.ok()) {
    return fmt::format("{} >>> (not a channel message)", device_uuid);
  }
  return fmt::format("{} >>> {}", device_uuid, websocket::filterOutSensitive(message));
}

}  // namespace corvqxia::tools::cloud
