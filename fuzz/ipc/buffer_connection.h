#pragma once

// A connection whose peer sent the bytes of a buffer and then ended its stream: each read hands
// out at most `chunk` bytes, so that messages and delimiters arrive in pieces. Writes are kept.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lib/ipc/channel.h"

namespace corvqxia::ipc {

class BufferConnection final : public Connection {
 public:
  BufferConnection(std::span<const std::uint8_t> input, std::size_t chunk)
      : input_(input), chunk_(chunk) {}

  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    const std::size_t count = std::min({buffer.size(), input_.size(), chunk_});
    std::copy_n(input_.begin(), count, buffer.begin());
    input_ = input_.subspan(count);
    return count;
  }

  Error Write(std::span<const std::uint8_t> bytes) override {
    written_.insert(written_.end(), bytes.begin(), bytes.end());
    return Error();
  }

  const std::vector<std::uint8_t>& written() const { return written_; }

 private:
  std::span<const std::uint8_t> input_;
  const std::size_t chunk_;
  std::vector<std::uint8_t> written_;
};

}  // namespace corvqxia::ipc
