#pragma once

// A stand-in for the conversation with the identity cloud, for components that queue on it.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/channel_manager/conversation_port.h"
#include "lib/utils/error.h"
#include "lib/utils/signal.h"

namespace corvqxia::testing {

// A base for stand-ins whose messages count as written the moment they are queued:
// BufferResponseAndAwaitWrite is BufferResponse.
class WrittenWhenQueuedPort : public channel_manager::IConversationPort {
 public:
  Error BufferResponseAndAwaitWrite(std::string_view channel,
                                    const channel_manager::Payload& payload,
                                    const corvqxia::Context& /*cancel*/) final {
    return BufferResponse(channel, payload);
  }
};

// Records every queued message as "channel data", calls `on_buffer` and returns `result` (also as
// the outcome of the write); End() ends its conversation.
class FakeConversation : public WrittenWhenQueuedPort {
 public:
  Error BufferResponse(std::string_view channel, const channel_manager::Payload& payload) override {
    Result<std::string> data = payload.Encode();
    if (!data.ok()) return data.error();
    {
      std::lock_guard guard(mutex_);
      sent_.push_back(std::string(channel) + " " + *data);
    }
    if (on_buffer) on_buffer();
    return result;
  }

  corvqxia::Context Context() const override { return context_; }

  void End() const { context_.Cancel(); }

  std::vector<std::string> Sent() const {
    std::lock_guard guard(mutex_);
    return sent_;
  }

  // Set before the first message is queued.
  Error result;
  std::function<void()> on_buffer;

 private:
  const corvqxia::Context context_;
  mutable std::mutex mutex_;
  std::vector<std::string> sent_;
};

}  // namespace corvqxia::testing
