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

// What the agent does with a channel.
struct ChannelTraits {
  std::string_view name;
  bool pushed = false;    // the cloud sends messages on it, which a route table hands to a handler
  bool answered = false;  // the agent asks on it, and a request waits for the cloud's answer
  // Its messages carry secrets (SRP values, keys, passwords): the texts that held them are wiped
  // once the message is handled or sent, and the message log masks them.
  bool carriesSecrets = false;
};

// One row per channel, in the cloud's order; the lists of channels elsewhere derive from it.
inline constexpr ChannelTraits kChannels[] = {
    {.name = channel::kNotifyDevice, .pushed = true},
    {.name = channel::kDeviceStatus, .pushed = true},
    {.name = channel::kDeviceMetaKey, .pushed = true, .carriesSecrets = true},
    {.name = channel::kUser, .pushed = true, .carriesSecrets = true},
    {.name = channel::kUserChangedEvent, .pushed = true},
    {.name = channel::kGroupChangedEvent, .pushed = true},
    {.name = channel::kError, .pushed = true},
    {.name = channel::kDeviceUpgrade, .pushed = true},
    {.name = channel::kLicenseChanged, .pushed = true},
    {.name = channel::kTenantPublicKey, .pushed = true},
    {.name = channel::kTenantPasswordPolicy, .pushed = true, .answered = true},
    {.name = channel::kUserResetPassword, .pushed = true, .answered = true, .carriesSecrets = true},
    {.name = channel::kUserRegenOTP, .pushed = true, .answered = true},
    {.name = channel::kUserVerifyOTP, .pushed = true, .answered = true},
    {.name = channel::kCommandList, .pushed = true},
    {.name = channel::kCommandDownload, .pushed = true},
    {.name = channel::kCommandStart, .pushed = true},
    {.name = channel::kCommandStop, .pushed = true},
    {.name = channel::kCommandChangedEvent, .pushed = true},
    {.name = channel::kSystemInfo},
    {.name = channel::kSystemStatus},
    {.name = channel::kDeviceLog},
    {.name = channel::kLog},
    {.name = channel::kCommandFinish},
};

// Whether messages on `channel` carry secrets (see ChannelTraits).
constexpr bool CarriesSecrets(std::string_view name) {
  for (const ChannelTraits& traits : kChannels) {
    if (traits.name == name) return traits.carriesSecrets;
  }
  return false;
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
