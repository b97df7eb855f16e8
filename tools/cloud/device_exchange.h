#pragma once

// What the cloud does with each message a connected device sends: it keeps the message, logs it
// and answers the requests of the initial exchange ("deviceMetaKey" with the enrolment record's
// master key, "deviceStatus" with the device's status) and the requests for users ("user", from
// the users of the device's tenant). Other channels are only kept.

#include <spdlog/logger.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cloud/device_registry.h"
#include "tools/cloud/user_directory.h"

namespace corvqxia::tools::cloud {

// The envelopes to send back to the device for its message `text`, received at `now_ms`
// (milliseconds since 1970-01-01 UTC). A text that is not a channel message is logged and dropped.
std::vector<std::string> AnswerDeviceMessage(DeviceRegistry& registry, const UserDirectory& users,
                                             const std::string& device_uuid, std::string_view text,
                                             std::int64_t now_ms, spdlog::logger& log);

// The log line of a message sent to a device: "<device> >>> [channel] data", with the secrets
// the agent masks in its own log masked here too.
std::string OutgoingLogLine(const std::string& device_uuid, std::string_view envelope);

}  // namespace corvqxia::tools::cloud
