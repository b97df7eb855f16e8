#include "lib/ipc/channel_pipe.h"

#include <utility>
#include <vector>

namespace corvqxia::ipc {

Result<std::optional<Message>> ChannelPipe::Read() {
  Result<std::optional<Message>> frame = c_->Read();
  if (!frame.ok() || !frame->has_value() || d_ == nullptr) return frame;
  Result<Message> message = d_->Read(**frame);
  if (!message.ok()) return message.error();
  return std::optional<Message>(std::move(*message));
}

Error ChannelPipe::Write(std::span<const std::uint8_t> message) {
  if (d_ == nullptr) return c_->Write(message);
  ASSIGN_OR_RETURN(const std::vector<std::uint8_t> frame, d_->Write(message));
  return c_->Write(frame);
}

}  // namespace corvqxia::ipc
