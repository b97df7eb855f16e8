// Reads a client's byte stream through the pipe's framing. The first input byte sets how many bytes
// one read returns (1 to 256); the rest is the stream. The messages read, each followed by the
// delimiter, must give the stream back (the last one may have come without its delimiter); a read
// may fail only when a delimiter is missing for kMaxFrameSize bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "fuzz/ipc/buffer_connection.h"
#include "lib/crypto/secret_bytes.h"
#include "lib/ipc/string_ipc.h"

namespace corvqxia::ipc {
namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool StartsWith(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Every message of `stream`, read `chunk` bytes at a time, each followed by the delimiter; and
// whether reading ended with a failure.
std::vector<std::uint8_t> ReadAll(std::span<const std::uint8_t> stream, std::size_t chunk,
                                  bool& failed) {
  const std::span<const std::uint8_t> delimiter = crypto::AsBytes(kDelimiter);
  BufferConnection connection(stream, chunk);
  StringIpc ipc(connection, kDelimiter);
  std::vector<std::uint8_t> messages;
  for (;;) {
    Result<std::optional<Message>> message = ipc.Read();
    failed = !message.ok();
    if (failed) {
      Check(message.error().Is(ErrMessageTooLong()));
      return messages;
    }
    if (!message->has_value()) return messages;
    const Message& bytes = **message;
    Check(bytes.size() < kMaxFrameSize);
    Check(std::search(bytes.begin(), bytes.end(), delimiter.begin(), delimiter.end()) ==
          bytes.end());
    messages.insert(messages.end(), bytes.begin(), bytes.end());
    messages.insert(messages.end(), delimiter.begin(), delimiter.end());
  }
}

}  // namespace
}  // namespace corvqxia::ipc

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvqxia::ipc;  // NOLINT(google-build-using-namespace)
  if (size == 0) return 0;
  const std::size_t chunk = std::size_t{data[0]} + 1;
  const std::span<const std::uint8_t> stream(data + 1, size - 1);
  const std::size_t delimiter = kDelimiter.size();

  bool failed = false;
  const std::vector<std::uint8_t> messages = ReadAll(stream, chunk, failed);
  if (failed) {
    // The messages before the one too long, then at least kMaxFrameSize bytes without delimiter.
    Check(StartsWith(stream, messages));
    Check(stream.size() - messages.size() >= kMaxFrameSize);
  } else if (messages.size() == stream.size() + delimiter) {
    Check(StartsWith(messages, stream));  // the last message came without its delimiter
  } else {
    Check(std::equal(messages.begin(), messages.end(), stream.begin(), stream.end()));
  }
  return 0;
}
