#include "lib/ipc/string_ipc.h"

#include <algorithm>
#include <iterator>

#include "lib/crypto/secret_bytes.h"
#include "lib/ipc/log.h"

namespace corvqxia::ipc {

const Error& ErrMessageTooLong() {
  static const Error* const error =
      new Error(Error::New(fmt::format("no delimiter within {} bytes", kMaxFrameSize)));
  return *error;
}

StringIpc::StringIpc(Connection& connection, std::string_view delimiter)
    : connection_(connection), delimiter_(delimiter), buffer_(kMaxFrameSize) {}

Result<std::optional<Message>> StringIpc::Read() {
  for (;;) {
    if (const std::optional<std::size_t> at = FindDelimiter()) {
      return std::optional<Message>(Take(*at, delimiter_.size()));
    }
    if (ended_) {
      if (begin_ == end_) return std::optional<Message>();
      return std::optional<Message>(Take(end_, 0));
    }
    if (end_ - begin_ == buffer_.size()) return ErrMessageTooLong();
    if (end_ == buffer_.size()) Compact();
    Result<std::size_t> count =
        connection_.Read(std::span<std::uint8_t>(buffer_).subspan(end_, buffer_.size() - end_));
    if (!count.ok()) return count.error();
    if (*count == 0) ended_ = true;
    end_ += std::min(*count, buffer_.size() - end_);
  }
}

std::optional<std::size_t> StringIpc::FindDelimiter() {
  const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(search_from_);
  const auto last = buffer_.begin() + static_cast<std::ptrdiff_t>(end_);
  const auto found = std::search(first, last, delimiter_.begin(), delimiter_.end());
  if (found != last) return static_cast<std::size_t>(found - buffer_.begin());
  // A delimiter may still end in bytes yet to come: resume with its longest possible start.
  search_from_ = std::max(begin_, end_ - std::min(end_, delimiter_.size() - 1));
  return std::nullopt;
}

void StringIpc::Compact() {
  std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
            buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
  search_from_ -= begin_;
  end_ -= begin_;
  begin_ = 0;
}

Message StringIpc::Take(std::size_t end, std::size_t skip) {
  Message message(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(end));
  begin_ = end + skip;
  if (begin_ == end_) begin_ = end_ = 0;
  search_from_ = begin_;
  return message;
}

Error StringIpc::Write(std::span<const std::uint8_t> message) {
  Message frame;
  frame.reserve(message.size() + delimiter_.size());
  frame.assign(message.begin(), message.end());
  const std::span<const std::uint8_t> delimiter = crypto::AsBytes(delimiter_);
  frame.insert(frame.end(), delimiter.begin(), delimiter.end());
  if (Error error = connection_.Write(frame)) {
    Log().Error("write message failed ({})", error);
    return error;
  }
  return Error();
}

}  // namespace corvqxia::ipc
