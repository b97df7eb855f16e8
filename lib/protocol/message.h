#pragma once

// The envelope of every message on the cloud connection, and the channel names.

#include <string>
#include <string_view>

#include "lib/protocol/codec.h"
#include "lib/utils/error.h"

namespace corvqxia::protocol {

using ChannelType = std::string;

namespace channel {
inline constexpr std::string_view kDeviceMetaKey = "deviceMetaKey";
inline constexpr std::string_view kDeviceStatus = "deviceStatus";
inline constexpr std::string_view kSystemInfo = "systemInfo";
inline constexpr std::string_view kSystemStatus = "systemStatus";
inline constexpr std::string_view kDeviceLog = "deviceLog";
inline constexpr std::string_view kLog = "log";
inline constexpr std::string_view kUser = "user";
inline constexpr std::string_view kUserChangedEvent = "userChangedEvent";
inline constexpr std::string_view kGroupChangedEvent = "groupChangedEvent";
inline constexpr std::string_view kLicenseChanged = "licenseChanged";
inline constexpr std::string_view kNotifyDevice = "notifyDevice";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kDeviceUpgrade = "deviceUpgrade";
inline constexpr std::string_view kTenantPublicKey = "tenantPublicKey";
inline constexpr std::string_view kTenantPasswordPolicy = "tenantPasswordPolicy";
inline constexpr std::string_view kUserResetPassword = "userResetPassword";
inline constexpr std::string_view kUserRegenOTP = "userRegenOTP";
inline constexpr std::string_view kUserVerifyOTP = "userVerifyOTP";
inline constexpr std::string_view kCommandList = "commandList";
inline constexpr std::string_view kCommandDownload = "commandDownload";
inline constexpr std::string_view kCommandStart = "commandStart";
inline constexpr std::string_view kCommandStop = "commandStop";
inline constexpr std::string_view kCommandChangedEvent = "commandChangedEvent";
inline constexpr std::string_view kCommandFinish = "commandFinish";
}  // namespace channel

// Whether messages on `channel` carry secrets (SRP values, keys, passwords): the texts that held
// them are wiped once the message is handled or sent.
inline bool CarriesSecrets(std::string_view name) {
  return name == channel::kUser || name == channel::kDeviceMetaKey ||
         name == channel::kUserResetPassword;
}

// One WebSocket text message: a channel and its record, kept as the raw JSON text received.
struct Message {
  ChannelType Channel;
  RawJson Data;

  static constexpr auto JsonFields() {
    return Fields(Field("channel", &Message::Channel), Field("data", &Message::Data));
  }
  friend bool operator==(const Message&, const Message&) = default;
};

// The text of the envelope carrying `payload` on `channel`: the payload is encoded first, then
// the envelope with that text as "data".
template <JsonEncodable T>
Result<std::string> EncodeMessage(std::string_view channel, const T& payload) {
  Result<std::string> data = EncodeJson(payload);
  if (!data.ok()) return data.error();
  return EncodeJson(Message{ChannelType(channel), RawJson{std::move(*data)}});
}

}  // namespace corvqxia::protocol
