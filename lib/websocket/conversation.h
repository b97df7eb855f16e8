#pragma once

// The conversation: the agent's one channel to the identity cloud over the current connection.
// Any worker queues outgoing messages with BufferResponse; three workers of the conversation read
// the connection, dispatch each incoming message to the handler routed for its channel, and write
// the queued messages. The first failure of any of them ends the conversation; the connection
// supervisor then starts a fresh one on the same object with Reset, SetConn and Run.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "lib/channel_manager/conversation_port.h"
#include "lib/utils/bounded_queue.h"
#include "lib/utils/duration.h"
#include "lib/utils/error.h"
#include "lib/utils/mutex.h"
#include "lib/utils/signal.h"
#include "lib/utils/thread_annotations.h"
#include "lib/websocket/connection_interface.h"
#include "lib/websocket/message_route.h"

namespace corvqxia::websocket {

// How long BufferResponse waits for room in the outgoing slot.
inline constexpr Duration kBufferResponseTimeout = std::chrono::seconds(10);
// How long BufferResponseAndAwaitWrite waits, once the message is queued, for its write to end. A
// write to a live connection ends in moments; one to a peer that stopped reading lasts until the
// connection's idle limit closes the connection.
inline constexpr Duration kWriteTimeout = std::chrono::seconds(90);

// "fail to get text message": the connection delivered a message that is not text.
const Error& ErrNotTextMessage();

// The reader's direct handover of incoming messages to the dispatcher.
class messageHandover;
// One queued outgoing message, with where the outcome of its write goes when its producer awaits
// it.
class outgoingMessage;

class conversation : public channel_manager::IConversationPort {
 public:
  // A conversation whose cancellation signal is a child of `parent`, with empty queues, no
  // routes and no connection. BufferResponse waits at most `bufferTimeout` for room;
  // BufferResponseAndAwaitWrite then waits at most `writeTimeout` for the write.
  explicit conversation(const corvqxia::Context& parent,
                        Duration bufferTimeout = kBufferResponseTimeout,
                        Duration writeTimeout = kWriteTimeout);

  // Replaces the whole route table.
  void SetRouteMap(MessageRoute route) EXCLUDES(lock);

  // Installs the connection for the next Run.
  void SetConn(std::shared_ptr<ConnectionInterface> connection) EXCLUDES(lock);

  // The cancellation signal of the current conversation.
  corvqxia::Context Context() const override EXCLUDES(lock);

  // Starts a fresh conversation on this object: cancels the current one (releasing producers
  // still waiting on it, dropping what its queues hold) and makes new queues and a new
  // cancellation signal under `parent`. The routes and the connection stay.
  void Reset(const corvqxia::Context& parent) EXCLUDES(lock);

  // Runs the reader, the dispatcher and the sender on the current connection and returns once all
  // three have ended. The conversation ends at the first failure of any of them; the sender then
  // writes what was queued before the end, and the connection is closed so that a read in progress
  // returns.
  void Run() EXCLUDES(lock);

  // Cancels the current conversation and closes the connection.
  void Stop() EXCLUDES(lock);

  // Whether the current conversation has been cancelled; never blocks.
  bool isDone() const EXCLUDES(lock);

  // Queues one message on `channel` with `payload` as its data, with the contract of
  // IConversationPort::BufferResponse: success once queued on the live conversation, whose sender
  // then writes it even if the conversation ends meanwhile; channel_manager::ErrConversationEnded()
  // once it has ended; channel_manager::ErrWebsocketTimeout() when the outgoing slot stayed full
  // for the whole limit; "fail to dump message: ..." when encoding failed.
  Error BufferResponse(std::string_view channel, const channel_manager::Payload& payload) override
      EXCLUDES(lock);

  // Queues one message as BufferResponse does and waits for the outcome of its write, with the
  // contract of IConversationPort::BufferResponseAndAwaitWrite. A message the sender takes is
  // written even once the conversation has ended; one left in a queue that a Reset discards is
  // reported as dropped (channel_manager::ErrConversationEnded()).
  Error BufferResponseAndAwaitWrite(std::string_view channel,
                                    const channel_manager::Payload& payload,
                                    const corvqxia::Context& cancel) override EXCLUDES(lock);

  // Waits for the next queued message and writes it as one text message; a message queued before
  // the conversation ended is written even after the end, and with nothing queued an ended
  // conversation returns success at once. Run's sender calls it in a loop; the supervisor calls it
  // directly while no sender runs.
  Error SendResponse() EXCLUDES(lock);

 private:
  // What one conversation works on, taken together under `lock`: a Reset swaps all but the
  // connection, and workers keep the ones they started with.
  struct session {
    std::shared_ptr<ConnectionInterface> conn;
    std::shared_ptr<messageHandover> requestBuffer;
    std::shared_ptr<BoundedQueue<outgoingMessage>> responseBuffer;
    corvqxia::Context ctx;
  };

  session current() const EXCLUDES(lock);

  // Encodes and queues one message for the sender, with the contract of BufferResponse;
  // `writeOutcome`, when given, receives the outcome of the message's write.
  Error queue(std::string_view channel, const channel_manager::Payload& payload,
              std::shared_ptr<BoundedQueue<Error>> writeOutcome) EXCLUDES(lock);

  // One step of the reader: reads a message and hands it to the dispatcher.
  Error readConn(const session& s);
  // One step of the dispatcher: decodes the next message and calls the handler of its channel.
  Error handleMessage(const session& s) EXCLUDES(lock);
  // One step of the sender.
  Error sendResponse(const session& s);
  // Repeats `step` until the conversation is cancelled or the step fails; a failure is logged and
  // cancels the conversation. Logs `doneLine` last.
  void runWorker(const session& s, Error (conversation::*step)(const session&),
                 std::string_view doneLine);

  const Duration bufferTimeout_;
  const Duration writeTimeout_;

  // Guards every field below, not only the routes; it is never held while waiting or handling.
  mutable Mutex lock;
  std::shared_ptr<ConnectionInterface> conn GUARDED_BY(lock);
  MessageRoute routeMap GUARDED_BY(lock);
  std::shared_ptr<messageHandover> requestBuffer GUARDED_BY(lock);
  std::shared_ptr<BoundedQueue<outgoingMessage>> responseBuffer GUARDED_BY(lock);
  corvqxia::Context ctx GUARDED_BY(lock);
};

// The process-wide conversation, made on first use under the process-wide abort signal.
conversation& Conversation();

}  // namespace corvqxia::websocket
