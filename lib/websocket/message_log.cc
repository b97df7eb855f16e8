#include "lib/websocket/message_log.h"

#include "lib/protocol/tenant.h"
#include "lib/protocol/user.h"

namespace corvqxia::websocket {
namespace {

std::string Prefix(const protocol::Message& message) { return "[" + message.Channel + "] "; }

// The prefix and `record` decoded from the data, masked by `mask` and encoded again; the prefix
// alone when the data does not decode.
template <typename Record, typename Mask>
std::string Masked(const protocol::Message& message, Mask mask) {
  std::string text = Prefix(message);
  Record record;
  if (protocol::DecodeJson(message.Data.bytes, record)) return text;
  mask(record);
  Result<std::string> encoded = protocol::EncodeJson(record);
  if (encoded.ok()) text += *encoded;
  return text;
}

}  // namespace

std::string filterOutSensitive(const protocol::Message& message) {
  if (message.Channel == protocol::channel::kUser) {
    return Masked<protocol::UserInfos>(message, [](protocol::UserInfos& infos) {
      if (!infos.Users) return;
      for (protocol::UserInfo& user : *infos.Users) {
        user.HashMeta = kMasked;
        user.HashType = kMasked;
        user.SrpSalt = kMasked;
        user.SrpVerifier = kMasked;
        user.TOTPKey = kMasked;
      }
    });
  }
  if (message.Channel == protocol::channel::kDeviceMetaKey) return Prefix(message);
  return Prefix(message) + message.Data.bytes;
}

std::string filterOutSensitiveResponse(const protocol::Message& message) {
  if (message.Channel == protocol::channel::kUserResetPassword) {
    return Masked<protocol::UserResetPassword>(message, [](protocol::UserResetPassword& reset) {
      const std::string masked = std::string("\"") + kMasked + "\"";
      for (protocol::SliceString* secret :
           {&reset.SrpVerifier, &reset.SrpSalt, &reset.EncryptedAESKey, &reset.EncryptedNTPassword,
            &reset.OldSrpVerifier}) {
        secret->Clear();
        secret->JsonValue = masked;
      }
      if (!reset.OTP.empty()) reset.OTP = kMasked;
    });
  }
  if (message.Channel == protocol::channel::kUserVerifyOTP) {
    return Masked<protocol::UserVerifyOTP>(
        message, [](protocol::UserVerifyOTP& verify) { verify.OTP = kMasked; });
  }
  return Prefix(message) + message.Data.bytes;
}

}  // namespace corvqxia::websocket
