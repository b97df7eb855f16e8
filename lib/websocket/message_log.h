#pragma once

// The texts under which the conversation logs the messages it receives and sends: "[channel] "
// and the data, with the secrets of a few channels masked. The masking touches only these texts,
// never the bytes dispatched or sent.

#include <string>

#include "lib/protocol/message.h"

namespace corvqxia::websocket {

// The placeholder written instead of a secret.
inline constexpr char kMasked[] = "******";

// The log text of an incoming message. "user": the UserInfos with every user's hash fields,
// SRP salt and verifier and one-time-password key masked (no data when it does not decode);
// "deviceMetaKey": no data.
std::string filterOutSensitive(const protocol::Message& message);

// The log text of an outgoing message. "userResetPassword": the record with its SRP values,
// encrypted key and encrypted password masked, and its one-time password when present;
// "userVerifyOTP": the record with its one-time password masked. Either gets no data when it
// does not decode.
std::string filterOutSensitiveResponse(const protocol::Message& message);

}  // namespace corvqxia::websocket
