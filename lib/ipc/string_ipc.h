#pragma once

// The framing of the sign-in pipe: every message, in either direction, is followed by a
// delimiter, and a message with its delimiter fits into kMaxFrameSize bytes. Messages are not
// escaped, so a message never contains the delimiter.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/ipc/channel.h"
#include "lib/utils/error.h"

namespace corvqxia::ipc {

// The delimiter of the sign-in pipe.
inline constexpr std::string_view kDelimiter = "^^2552*1814^^";

// The most bytes a message and its delimiter take together.
inline constexpr std::size_t kMaxFrameSize = 65536;

// Read's failure when kMaxFrameSize bytes arrived without a delimiter; compared with Error::Is.
const Error& ErrMessageTooLong();

// StringIpc: cuts a connection's byte stream into messages at the delimiter, and writes each
// message followed by it. Does not own the connection, which must outlive it.
class StringIpc final : public IChannel {
 public:
  // NewStringIpc. `delimiter` must not be empty.
  StringIpc(Connection& connection, std::string_view delimiter);

  // The bytes up to the next delimiter; reading resumes after it. When the stream ends, bytes left
  // without a delimiter are the last message, and nullopt follows. A failure of the connection,
  // or kMaxFrameSize bytes without a delimiter (ErrMessageTooLong), is returned.
  Result<std::optional<Message>> Read() override;
  // Writes `message` and the delimiter in one write; a failure is logged and returned.
  Error Write(std::span<const std::uint8_t> message) override;

 private:
  // The position of the first delimiter in the unread bytes, if one has arrived.
  std::optional<std::size_t> FindDelimiter();
  // Moves the unread bytes to the front of the buffer.
  void Compact();
  // Hands out the unread bytes up to `end` and skips `skip` bytes after them.
  Message Take(std::size_t end, std::size_t skip);

  Connection& connection_;       // m
  const std::string delimiter_;  // t, l
  // c: the bytes received and not yet handed out are buffer_[begin_, end_); no delimiter starts
  // before search_from_.
  Message buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t search_from_ = 0;
  bool ended_ = false;
};

}  // namespace corvqxia::ipc
