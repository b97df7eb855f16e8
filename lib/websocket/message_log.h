#pragma once

// The texts under which the conversation logs the messages it receives and sends: "[channel] "
// and the data, with the secrets of a few channels masked. The masking touches only these texts,
// never the bytes dispatched or sent.

#include <cstddef>
#include <string>

#include "lib/protocol/message.h"

namespace corvqxia::websocket {

// The placeholder written instead of a secret.
inline constexpr char kMasked[] = "******";

// The most bytes of a message's data (after masking) that its log text holds. Longer data is cut
// there, never inside a UTF-8 character or a JSON escape, and followed by "... (N bytes)" with the
// size of the whole data. A message of hundreds of megabytes then costs the log 16 KiB, a
// sixty-fourth of service.log before it rotates, while a system report or a few dozen masked
// users still show whole.
inline constexpr std::size_t kMaxLoggedData = 16 * 1024;

// The log text of an incoming message. "user": the UserInfos with every user's hash fields,
// SRP salt and verifier and one-time-password key masked (no data when it does not decode);
// "deviceMetaKey": no data; "commandDownload": the command with its script replaced by its size
// and SHA-256; "deviceUpgrade": the record with its URL redacted (RedactedUrl).
std::string filterOutSensitive(const protocol::Message& message);

// The log text of an outgoing message. "userResetPassword": the record with its SRP values,
// encrypted key and encrypted password masked, and its one-time password when present;
// "userVerifyOTP": the record with its one-time password masked; "commandFinish": the result with
// its output replaced by its size and SHA-256. Each gets no data when it does not decode.
std::string filterOutSensitiveResponse(const protocol::Message& message);

}  // namespace corvqxia::websocket
