#include "tools/cloud/device_exchange.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "lib/protocol/command.h"
#include "lib/protocol/device.h"
#include "lib/protocol/message.h"
#include "lib/protocol/tenant.h"
#include "lib/protocol/user.h"
#include "lib/websocket/message_log.h"

namespace corvqxia::tools::cloud {
namespace {

// The "event" of the "userChangedEvent" sent after a device set a user's password.
constexpr char kPasswordChangedEvent[] = "updated";

template <typename Record>
void Reply(const ExchangeContext& cloud, const DeviceRecord& device, std::string_view channel,
           const Record& record) {
  Result<std::string> envelope = protocol::EncodeMessage(channel, record);
  if (!envelope.ok()) {
    cloud.log.error("{} cannot answer [{}]: {}", device.DeviceUUID, channel, envelope.error());
    return;
  }
  cloud.links.Send(device.DeviceUUID, std::move(*envelope));
}

template <typename Record>
Result<Record> Decode(const protocol::Message& message) {
  Record record;
  RETURN_IF_ERROR(protocol::DecodeJson(message.Data.bytes, record));
  return record;
}

// The user `user_id` of `tenant`; a user of another tenant is unknown there.
Error CheckUserOfTenant(const UserDirectory& users, std::string_view tenant,
                        std::string_view user_id) {
  const Result<CloudUser> user = users.Find(user_id);
  if (!user.ok()) return user.error();
  if (user->Tenant != tenant) return ErrUnknownUser();
  return {};
}

// Logs why a device's request about `user_id` gets "success": false.
void LogRefusal(const ExchangeContext& cloud, const DeviceRecord& device, std::string_view channel,
                std::string_view user_id, const Error& reason) {
  cloud.log.warn("{} refused [{}] for user {:?}: {}", device.DeviceUUID, channel, user_id, reason);
}

Error AnswerUsers(const ExchangeContext& cloud, const DeviceRecord& device,
                  const protocol::Message& message, std::int64_t) {
  ASSIGN_OR_RETURN(const protocol::GetUsers request, Decode<protocol::GetUsers>(message));
  ASSIGN_OR_RETURN(const protocol::UserInfos answer, cloud.users.Answer(device.Tenant, request));
  Reply(cloud, device, message.Channel, answer);
  return {};
}

Error AnswerTenantPublicKey(const ExchangeContext& cloud, const DeviceRecord& device,
                            const protocol::Message& message, std::int64_t) {
  ASSIGN_OR_RETURN(std::string key, cloud.tenants.PublicKey(device.Tenant));
  Reply(cloud, device, message.Channel, protocol::TenantKeyMessage{std::move(key)});
  return {};
}

Error AnswerPasswordPolicy(const ExchangeContext& cloud, const DeviceRecord& device,
                           const protocol::Message& message, std::int64_t) {
  Reply(cloud, device, message.Channel, cloud.tenants.PasswordPolicy(device.Tenant));
  return {};
}

Error AnswerRegenOTP(const ExchangeContext& cloud, const DeviceRecord& device,
                     const protocol::Message& message, std::int64_t) {
  ASSIGN_OR_RETURN(const protocol::UserRegenOTP request, Decode<protocol::UserRegenOTP>(message));
  Error err = CheckUserOfTenant(cloud.users, device.Tenant, request.UserID);
  if (err.ok()) err = cloud.users.NewOTP(request.UserID).error();
  if (!err.ok()) LogRefusal(cloud, device, message.Channel, request.UserID, err);
  Reply(cloud, device, message.Channel, protocol::UserRegenOTPMessage{err.ok(), request.UserID});
  return {};
}

Error AnswerVerifyOTP(const ExchangeContext& cloud, const DeviceRecord& device,
                      const protocol::Message& message, std::int64_t) {
  ASSIGN_OR_RETURN(const protocol::UserVerifyOTP request, Decode<protocol::UserVerifyOTP>(message));
  protocol::UserVerifyOTPMessage answer{false, request.UserID, ""};
  Error err = CheckUserOfTenant(cloud.users, device.Tenant, request.UserID);
  if (err.ok()) err = cloud.users.VerifyOTP(request.UserID, request.OTP);
  if (err.ok()) {
    Result<std::string> key = cloud.tenants.PublicKey(device.Tenant);
    err = key.error();
    if (key.ok()) answer.TenantRSAPublicKey = std::move(*key);
  }
  if (!err.ok()) LogRefusal(cloud, device, message.Channel, request.UserID, err);
  answer.Success = err.ok();
  Reply(cloud, device, message.Channel, answer);
  return {};
}

// Sets the password, answers, and tells the tenant's devices that the user changed so that they
// fetch the new verifier.
Error AnswerResetPassword(const ExchangeContext& cloud, const DeviceRecord& device,
                          const protocol::Message& message, std::int64_t) {
  ASSIGN_OR_RETURN(const protocol::UserResetPassword request,
                   Decode<protocol::UserResetPassword>(message));
  const Error err = CheckUserOfTenant(cloud.users, device.Tenant, request.UserID);
  const Result<CloudUser> user = err.ok() ? cloud.users.ResetPassword(request) : err;
  if (!user.ok()) LogRefusal(cloud, device, message.Channel, request.UserID, user.error());
  Reply(cloud, device, message.Channel,
        protocol::UserResetPasswordMessage{user.ok(), request.UserID});
  if (!user.ok()) return {};
  cloud.log.info("{} set the password of user {} ({}), now version {}", device.DeviceUUID,
                 user->UserID, user->Username, user->Version);
  ASSIGN_OR_RETURN(const std::string event,
                   protocol::EncodeMessage(
                       protocol::channel::kUserChangedEvent,
                       protocol::UserChangeMessage{user->UserID, user->Username,
                                                   kPasswordChangedEvent, "", user->Version}));
  SendToTenant(cloud.registry, cloud.links, device.Tenant, event);
  return {};
}

using Answerer = Error (*)(const ExchangeContext&, const DeviceRecord&, const protocol::Message&,
                           std::int64_t now_ms);

Error AnswerMetaKey(const ExchangeContext& cloud, const DeviceRecord& device,
                    const protocol::Message& message, std::int64_t) {
  Reply(cloud, device, message.Channel, protocol::DeviceMetaKeyMessage{device.DeviceMetaKey});
  return {};
}

Error AnswerStatus(const ExchangeContext& cloud, const DeviceRecord& device,
                   const protocol::Message& message, std::int64_t) {
  Reply(cloud, device, message.Channel, protocol::DeviceStatusMessage{device.Status});
  return {};
}

Error AnswerCommandList(const ExchangeContext& cloud, const DeviceRecord& device,
                        const protocol::Message& message, std::int64_t) {
  Reply(cloud, device, message.Channel, cloud.commands.Answer(device.Tenant));
  return {};
}

Error AnswerCommandDownload(const ExchangeContext& cloud, const DeviceRecord& device,
                            const protocol::Message& message, std::int64_t) {
  ASSIGN_OR_RETURN(const protocol::CommandDownload request,
                   Decode<protocol::CommandDownload>(message));
  const protocol::CommandDownloadMessage answer = cloud.commands.Answer(device.Tenant, request);
  if (!answer.Success) {
    cloud.log.warn("{} asked for command {:?}, which its tenant does not have", device.DeviceUUID,
                   request.CommandID);
  }
  Reply(cloud, device, message.Channel, answer);
  return {};
}

// The device's answer to a "commandStart": whether it queued the job.
Error ReceiveCommandStarted(const ExchangeContext& cloud, const DeviceRecord& device,
                            const protocol::Message& message, std::int64_t) {
  ASSIGN_OR_RETURN(const protocol::CommandStartMessage answer,
                   Decode<protocol::CommandStartMessage>(message));
  if (answer.Success) {
    cloud.log.info("{} queued job {} of command {}", device.DeviceUUID, answer.JobID,
                   answer.CommandID);
  } else {
    cloud.log.warn("{} did not queue job {} of command {}", device.DeviceUUID, answer.JobID,
                   answer.CommandID);
  }
  return {};
}

// Keeps a finished job's result; the device waits for no answer. A result for a command its
// tenant no longer has is kept too.
Error ReceiveCommandFinish(const ExchangeContext& cloud, const DeviceRecord& device,
                           const protocol::Message& message, std::int64_t now_ms) {
  ASSIGN_OR_RETURN(protocol::CommandFinish finish, Decode<protocol::CommandFinish>(message));
  const Result<CloudCommand> command = cloud.commands.Find(finish.CommandID);
  if (!command.ok() || command->Tenant != device.Tenant) {
    cloud.log.warn("{} reported job {} of command {:?}, which its tenant does not have",
                   device.DeviceUUID, finish.JobID, finish.CommandID);
  }
  cloud.log.info("{} finished job {} of command {}: {}, exit code {}", device.DeviceUUID,
                 finish.JobID, finish.CommandID, finish.Status, finish.ExitCode);
  CommandResult result;
  static_cast<protocol::CommandFinish&>(result) = std::move(finish);
  result.DeviceUUID = device.DeviceUUID;
  result.Received = now_ms;
  return cloud.results.Add(std::move(result));
}

constexpr std::array<std::pair<std::string_view, Answerer>, 12> kAnswerers = {{
    {protocol::channel::kDeviceMetaKey, AnswerMetaKey},
    {protocol::channel::kDeviceStatus, AnswerStatus},
    {protocol::channel::kUser, AnswerUsers},
    {protocol::channel::kTenantPublicKey, AnswerTenantPublicKey},
    {protocol::channel::kTenantPasswordPolicy, AnswerPasswordPolicy},
    {protocol::channel::kUserRegenOTP, AnswerRegenOTP},
    {protocol::channel::kUserVerifyOTP, AnswerVerifyOTP},
    {protocol::channel::kUserResetPassword, AnswerResetPassword},
    {protocol::channel::kCommandList, AnswerCommandList},
    {protocol::channel::kCommandDownload, AnswerCommandDownload},
    {protocol::channel::kCommandStart, ReceiveCommandStarted},
    {protocol::channel::kCommandFinish, ReceiveCommandFinish},
}};

}  // namespace

std::string AnswerDeviceMessage(const ExchangeContext& cloud, const std::string& device_uuid,
                                std::string_view text, std::int64_t now_ms) {
  protocol::Message message;
  if (Error err = protocol::DecodeJson(text, message); !err.ok()) {
    cloud.log.warn("{} <<< dropped a message that is not a channel message: {}", device_uuid, err);
    return "";
  }
  cloud.log.info("{} <<< {}", device_uuid, websocket::filterOutSensitiveResponse(message));
  if (Error err = cloud.registry.AddMessage(device_uuid, {now_ms, message.Channel, message.Data});
      !err.ok()) {
    cloud.log.warn("{} message not kept: {}", device_uuid, err);
  }

  const auto answerer = std::find_if(kAnswerers.begin(), kAnswerers.end(), [&](const auto& entry) {
    return entry.first == message.Channel;
  });
  if (answerer == kAnswerers.end()) return message.Channel;
  const Result<DeviceRecord> device = cloud.registry.Find(device_uuid);
  Error err = device.error();
  if (err.ok()) err = answerer->second(cloud, *device, message, now_ms);
  if (!err.ok()) cloud.log.warn("{} cannot answer [{}]: {}", device_uuid, message.Channel, err);
  return message.Channel;
}

std::string OutgoingLogLine(const std::string& device_uuid, std::string_view envelope) {
  protocol::Message message;
  if (Error err = protocol::DecodeJson(envelope, message); !err.ok()) {
    return fmt::format("{} >>> (not a channel message)", device_uuid);
  }
  return fmt::format("{} >>> {}", device_uuid, websocket::filterOutSensitive(message));
}

}  // namespace corvqxia::tools::cloud
