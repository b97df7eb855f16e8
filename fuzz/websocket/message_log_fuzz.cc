// The log texts of the cloud's messages over arbitrary bytes. The input is an envelope, or else the
// data of a message on each channel whose data the log decodes, and repeated past the logged
// length, on another. A log text starts with "[channel] ", holds at most the logged length of
// data and the note of the full size, and is UTF-8 whenever the data is: the cut never splits a
// character.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/protocol/message.h"
#include "lib/utils/utf16.h"
#include "lib/websocket/message_log.h"

namespace corvqxia::websocket {
namespace {

// The longest note of the full size after cut data: "... (N bytes)", N of at most 20 digits.
constexpr std::size_t kLongestSizeNote = 32;

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckLogText(const protocol::Message& message, const std::string& text) {
  const std::string prefix = "[" + message.Channel + "] ";
  Check(text.compare(0, prefix.size(), prefix) == 0);
  Check(text.size() <= prefix.size() + kMaxLoggedData + kLongestSizeNote);
  if (Utf8ToUtf16(message.Data.bytes).ok()) Check(Utf8ToUtf16(text).ok());
}

void CheckBoth(const protocol::Message& message) {
  CheckLogText(message, filterOutSensitive(message));
  CheckLogText(message, filterOutSensitiveResponse(message));
}

}  // namespace
}  // namespace corvqxia::websocket

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace corvqxia::websocket;  // NOLINT(google-build-using-namespace)
  namespace channel = corvqxia::protocol::channel;
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  corvqxia::protocol::Message message;
  if (corvqxia::protocol::DecodeJson(input, message).ok()) {
    CheckBoth(message);
    return 0;
  }
  message.Data.bytes = input;
  for (const std::string_view name :
       {channel::kUser, channel::kUserResetPassword, channel::kUserVerifyOTP}) {
    message.Channel = std::string(name);
    CheckBoth(message);
  }
  if (size == 0) return 0;
  message.Channel = std::string(channel::kSystemInfo);
  message.Data.bytes.clear();
  while (message.Data.bytes.size() <= kMaxLoggedData) message.Data.bytes += input;
  CheckBoth(message);
  return 0;
}
