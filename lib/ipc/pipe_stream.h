#pragma once

// A connection of the agent's named pipe, from either end, as the byte stream the framing reads.

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/ipc/channel.h"
#include "lib/platform/named_pipe.h"
#include "lib/utils/error.h"

namespace corvqxia::ipc {

// The agent's pipe, \\.\pipe\corvqxia-service.
inline constexpr char kPipeName[] = "corvqxia-service";

class PipeStream final : public Connection {
 public:
  // Does not own `connection`, which must outlive the stream.
  explicit PipeStream(platform::PipeConnection& connection) : connection_(connection) {}

  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    return connection_.Read(buffer);
  }
  Error Write(std::span<const std::uint8_t> bytes) override { return connection_.Write(bytes); }

 private:
  platform::PipeConnection& connection_;
};

}  // namespace corvqxia::ipc
