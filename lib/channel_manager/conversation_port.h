#pragma once

// What the request manager needs from the conversation with the identity cloud: a way to queue
// one outgoing message and the cancellation signal of the conversation current now. The
// conversation implements this interface; tests use a fake.

#include <string>
#include <string_view>

#include "lib/protocol/codec.h"
#include "lib/utils/error.h"
#include "lib/utils/signal.h"

namespace corvqxia::channel_manager {

// "websocket timeout": the outgoing slot stayed full for the conversation's whole limit. One
// shared instance; BufferResponse returns it (or an error wrapping it) and askers compare by
// identity.
const Error& ErrWebsocketTimeout();

// "conversation ended": the conversation had ended before the message could be queued, or, for a
// producer that awaits the write, before the message was written; it is never sent. One shared
// instance, compared by identity like ErrWebsocketTimeout().
const Error& ErrConversationEnded();

// "aborted": the waiter's cancellation came first (the conversation ended or the service stops).
// One shared instance, compared by identity.
const Error& ErrAborted();

// Any record to be sent, seen through its JSON encoder. A view: it refers to the record and is
// valid only while the record lives, which covers a BufferResponse call made with it.
class Payload {
 public:
  template <protocol::JsonEncodable T>
  Payload(const T& record)  // NOLINT(google-explicit-constructor): any record converts
      : record_(&record), encode_([](const void* record) {
          return protocol::EncodeJson(*static_cast<const T*>(record));
        }) {}

  // The record's JSON text, or the encoder's error.
  Result<std::string> Encode() const { return encode_(record_); }

 private:
  const void* record_;
  Result<std::string> (*encode_)(const void*);
};

class IConversationPort {
 public:
  virtual ~IConversationPort() = default;

  // Encodes `payload` as the data of a message on `channel` and queues it on the conversation
  // current now.
  //
  // Success means the message was queued while that conversation was live, and its sender will
  // hand it to the connection's write: a conversation that ends after the queueing still writes
  // what was queued before its end. What success cannot promise: that the write succeeds (a
  // connection that fails, or is closed by Stop, loses it like any message in flight) or that the
  // cloud received it; and a conversation on which Run never runs has no sender, so there the
  // supervisor writes with SendResponse itself. A caller that deletes what it sent uses
  // BufferResponseAndAwaitWrite instead.
  //
  // Failures, with nothing queued: ErrConversationEnded() once the conversation has ended (also
  // when it ends while the producer waits for room), ErrWebsocketTimeout() when the outgoing
  // slot stayed full for the whole limit, another error when encoding failed.
  virtual Error BufferResponse(std::string_view channel, const Payload& payload) = 0;

  // Queues as BufferResponse does, with its failures, and then waits until the conversation's
  // sender has written the message to the connection, never past the cancellation of `cancel`.
  // Success means the write succeeded, which is all the sender learns (the cloud acknowledges
  // nothing): a caller that deletes what it sent deletes it only after this success, and keeps it
  // after any failure. Failures once queued: the write's own error, ErrConversationEnded() when
  // the message was dropped unwritten, ErrWebsocketTimeout() when the write had not ended within
  // the conversation's limit and ErrAborted() when `cancel` came first (in both it may still be
  // written later).
  virtual Error BufferResponseAndAwaitWrite(std::string_view channel, const Payload& payload,
                                            const corvqxia::Context& cancel) = 0;

  // The cancellation signal of the conversation current now: cancelled when that conversation
  // ends, and never re-armed (a new conversation gets a new signal).
  virtual corvqxia::Context Context() const = 0;
};

}  // namespace corvqxia::channel_manager
