#include "lib/websocket/message_log.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <span>
#include <string_view>

#include "lib/protocol/command.h"
#include "lib/protocol/device.h"
#include "lib/protocol/tenant.h"
#include "lib/protocol/user.h"
#include "lib/websocket/url.h"

namespace corvqxia::websocket {
namespace {

// Overwrites a secret where it lies, then puts the placeholder in its place.
void mask(std::string& secret) {
  OPENSSL_cleanse(secret.data(), secret.size());
  secret = kMasked;
}

// Replaces a script or its output with its size and SHA-256, which tell it apart from another
// without showing what it holds: scripts often carry credentials, and the cloud keeps both.
void summarise(std::string& text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
  const std::size_t bytes = text.size();
  OPENSSL_cleanse(text.data(), text.size());
  text = fmt::format("({} bytes, sha256 {:02x})", bytes,
                     fmt::join(std::span(digest.data(), size), ""));
}

std::string Prefix(const protocol::Message& message) { return "[" + message.Channel + "] "; }

// The length of the JSON escape that begins at `text[at]` (a backslash): 2, 6 for \uXXXX, 12 for
// a surrogate pair, which only makes sense whole.
std::size_t EscapeLength(std::string_view text, std::size_t at) {
  if (text.substr(at + 1, 1) != "u") return 2;
  const std::string_view hex = text.substr(at + 2, 2);
  const bool high_surrogate = hex.size() == 2 && (hex[0] == 'd' || hex[0] == 'D') &&
                              std::string_view("89abAB").find(hex[1]) != std::string_view::npos;
  return high_surrogate ? 12 : 6;
}

// Where to cut `text` at `limit` or before it so that no UTF-8 character or JSON escape is split.
std::size_t CutPoint(std::string_view text, std::size_t limit) {
  std::size_t end = limit;
  // A continuation byte (10xxxxxx) at the cut belongs to the character before it.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  // An escape is at most 12 bytes long: the first one that begins within reach and runs past the
  // cut moves the cut before it. A backslash begins an escape when it ends an odd run of them.
  for (std::size_t at = end > 11 ? end - 11 : 0; at < end; ++at) {
    if (text[at] != '\\') continue;
    std::size_t run = 1;
    while (run <= at && text[at - run] == '\\') ++run;
    if (run % 2 == 1 && at + EscapeLength(text, at) > end) return at;
  }
  return end;
}

// `data` as the log shows it: whole, or its first kMaxLoggedData bytes and the full size.
std::string Bounded(std::string_view data, std::size_t full_size) {
  if (data.size() <= kMaxLoggedData) return std::string(data);
  return fmt::format("{}... ({} bytes)", data.substr(0, CutPoint(data, kMaxLoggedData)), full_size);
}

// The prefix and `record` decoded from the data, masked by `mask` and encoded again; the prefix
// alone when the data does not decode.
template <typename Record, typename Mask>
std::string Masked(const protocol::Message& message, Mask mask) {
  std::string text = Prefix(message);
  Record record;
  if (protocol::DecodeJson(message.Data.bytes, record)) return text;
  mask(record);
  Result<std::string> encoded = protocol::EncodeJson(record);
  if (encoded.ok()) text += Bounded(*encoded, message.Data.bytes.size());
  return text;
}

// The prefix and the data as it is.
std::string Unmasked(const protocol::Message& message) {
  return Prefix(message) + Bounded(message.Data.bytes, message.Data.bytes.size());
}

}  // namespace

std::string filterOutSensitive(const protocol::Message& message) {
  if (message.Channel == protocol::channel::kUser) {
    return Masked<protocol::UserInfos>(message, [](protocol::UserInfos& infos) {
      if (!infos.Users) return;
      for (protocol::UserInfo& user : *infos.Users) {
        for (std::string* secret :
             {&user.HashMeta, &user.HashType, &user.SrpSalt, &user.SrpVerifier, &user.TOTPKey}) {
          mask(*secret);
        }
      }
    });
  }
  if (message.Channel == protocol::channel::kDeviceMetaKey) return Prefix(message);
  if (message.Channel == protocol::channel::kCommandDownload) {
    return Masked<protocol::CommandDownloadMessage>(
        message, [](protocol::CommandDownloadMessage& command) { summarise(command.Content); });
  }
  if (message.Channel == protocol::channel::kDeviceUpgrade) {
    return Masked<protocol::DeviceUpgrade>(
        message, [](protocol::DeviceUpgrade& upgrade) { upgrade.URL = RedactedUrl(upgrade.URL); });
  }
  return Unmasked(message);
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
      if (!reset.OTP.empty()) mask(reset.OTP);
    });
  }
  if (message.Channel == protocol::channel::kCommandFinish) {
    return Masked<protocol::CommandFinish>(
        message, [](protocol::CommandFinish& result) { summarise(result.Log); });
  }
  if (message.Channel == protocol::channel::kUserVerifyOTP) {
    return Masked<protocol::UserVerifyOTP>(
        message, [](protocol::UserVerifyOTP& verify) { mask(verify.OTP); });
  }
  return Unmasked(message);
}

}  // namespace corvqxia::websocket
