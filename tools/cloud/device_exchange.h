#pragma once

// What the cloud does with each message a connected device sends: it keeps the message, logs it
// and answers the requests on the same channel: the initial exchange ("deviceMetaKey" with the
// enrolment record's master key, "deviceStatus" with the device's status), the requests for users
// ("user", from the users of the device's tenant), the tenant's public key ("tenantPublicKey")
// and password policy ("tenantPasswordPolicy"), and the one-time-password and password requests
// made for the sign-in client ("userRegenOTP", "userVerifyOTP", "userResetPassword"). A password
// set is followed by a "userChangedEvent" to every connected device of the tenant. The command
// channels: "commandList" and "commandDownload" are answered from the tenant's commands,
// "commandFinish" is kept as a result (the device waits for no answer) and a device's answer on
// "commandStart" is logged. Other channels are only kept.

#include <spdlog/logger.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/cloud/command_directory.h"
#include "tools/cloud/command_results.h"
#include "tools/cloud/device_links.h"
#include "tools/cloud/device_registry.h"
#include "tools/cloud/tenant_directory.h"
#include "tools/cloud/user_directory.h"

namespace corvqxia::tools::cloud {

// What the exchange answers from and sends through.
struct ExchangeContext {
  DeviceRegistry& registry;
  UserDirectory& users;
  TenantDirectory& tenants;
  CommandDirectory& commands;
  CommandResults& results;
  DeviceLinks& links;
  spdlog::logger& log;
};

// Handles the message `text` of the device `device_uuid`, received at `now_ms` (milliseconds
// since 1970-01-01 UTC), and sends what it answers through `cloud.links`. A text that is not a
// channel message, and a request that does not decode, is logged and dropped. Gives the message's
// channel; empty for a text that is not a channel message.
std::string AnswerDeviceMessage(const ExchangeContext& cloud, const std::string& device_uuid,
                                std::string_view text, std::int64_t now_ms);

// The log line of a message sent to a device: "<device> >>> [channel] data", with the secrets
// the agent masks in its own log masked here too.
std::string OutgoingLogLine(const std::string& device_uuid, std::string_view envelope);

}  // namespace corvqxia::tools::cloud
