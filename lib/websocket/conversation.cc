#include "lib/websocket/conversation.h"

#include <openssl/crypto.h>

#include <optional>
#include <string>
#include <utility>

#include "lib/protocol/message.h"
#include "lib/runtime/abort_signal.h"
#include "lib/runtime/worker_group.h"
#include "lib/websocket/log.h"
#include "lib/websocket/message_log.h"

namespace corvqxia::websocket {
namespace {

// At most one outgoing message waits for the sender.
constexpr std::size_t kResponseBufferCapacity = 1;

const Error& ErrNoConnection() {
  static const Error error = Error::New("no connection");
  return error;
}

}  // namespace

const Error& ErrNotTextMessage() {
  static const Error error = Error::New("fail to get text message");
  return error;
}

// Put returns once Take has taken the item, or on cancellation. One producer and one consumer.
class messageHandover {
 public:
  WaitOutcome Put(std::string item, const corvqxia::Context& cancel);
  std::optional<std::string> Take(const corvqxia::Context& cancel);

 private:
  BoundedQueue<std::string> slot_{1};
  BoundedQueue<bool> taken_{1};
};

WaitOutcome messageHandover::Put(std::string item, const corvqxia::Context& cancel) {
  const WaitOutcome outcome = slot_.Put(std::move(item), kNoLimit, cancel);
  if (outcome != WaitOutcome::kDone) return outcome;
  WaitOutcome taken = WaitOutcome::kDone;
  taken_.Take(kNoLimit, cancel, &taken);
  return taken;
}

std::optional<std::string> messageHandover::Take(const corvqxia::Context& cancel) {
  std::optional<std::string> item = slot_.Take(kNoLimit, cancel);
  if (item) taken_.Put(true, kNoLimit, cancel);
  return item;
}

// The frame to write and, when its producer awaits the write, where the outcome goes: set once by
// the sender, or, for a message destroyed unwritten (its queue discarded), to "conversation ended".
class outgoingMessage {
 public:
  outgoingMessage(std::string frame, std::shared_ptr<BoundedQueue<Error>> writeOutcome)
      : frame_(std::move(frame)), writeOutcome_(std::move(writeOutcome)) {}
  outgoingMessage(outgoingMessage&&) = default;
  outgoingMessage& operator=(outgoingMessage&&) = delete;
  ~outgoingMessage() { Written(channel_manager::ErrConversationEnded()); }

  std::string& frame() { return frame_; }

  // Reports the outcome of the write to the producer awaiting it, once.
  void Written(Error outcome) {
    // The outcome slot holds one item and receives only this one: the put never waits.
    if (writeOutcome_) static_cast<void>(writeOutcome_->Put(std::move(outcome), kNoLimit, {}));
    writeOutcome_.reset();
  }

 private:
  std::string frame_;
  std::shared_ptr<BoundedQueue<Error>> writeOutcome_;
};

conversation::conversation(const corvqxia::Context& parent, Duration bufferTimeout,
                           Duration writeTimeout)
    : bufferTimeout_(bufferTimeout),
      writeTimeout_(writeTimeout),
      requestBuffer(std::make_shared<messageHandover>()),
      responseBuffer(std::make_shared<BoundedQueue<outgoingMessage>>(kResponseBufferCapacity)),
      ctx(parent.Child()) {}

void conversation::SetRouteMap(MessageRoute route) {
  MutexLock guard(lock);
  routeMap = std::move(route);
}

void conversation::SetConn(std::shared_ptr<ConnectionInterface> connection) {
  MutexLock guard(lock);
  conn = std::move(connection);
}

corvqxia::Context conversation::Context() const {
  MutexLock guard(lock);
  return ctx;
}

void conversation::Reset(const corvqxia::Context& parent) {
  MutexLock guard(lock);
  // Producers and workers wait on the old signal and hold the old queues, which are dropped with
  // their last holder.
  ctx.Cancel();
  requestBuffer = std::make_shared<messageHandover>();
  responseBuffer = std::make_shared<BoundedQueue<outgoingMessage>>(kResponseBufferCapacity);
  ctx = parent.Child();
}

conversation::session conversation::current() const {
  MutexLock guard(lock);
  return session{conn, requestBuffer, responseBuffer, ctx};
}

void conversation::Run() {
  const session s = current();
  WorkerGroup workers;
  Signal senderEnded;
  // A worker that fails by an exception ends the conversation as any failure of its step does.
  const auto endConversation = [ctx = s.ctx](const Error&) { ctx.Cancel(); };
  workers.Go(
      "readConn", [&] { runWorker(s, &conversation::readConn, "readConn thread done"); },
      endConversation);
  workers.Go(
      "handle message",
      [&] { runWorker(s, &conversation::handleMessage, "handle message thread done"); },
      endConversation);
  workers.Go(
      "send response",
      [&] {
        runWorker(s, &conversation::sendResponse, "send response thread done");
        // What was queued before the end was promised a write: BufferResponse refuses messages
        // once the conversation has ended, so at most the one in the slot is left.
        static_cast<void>(sendResponse(s));
        senderEnded.Fire();
      },
      [&](const Error& error) {
        endConversation(error);
        senderEnded.Fire();
      });
  // A worker ends only once the conversation is cancelled. The reader may then still be blocked
  // in a read that only the connection's end releases; the sender writes its last message first.
  s.ctx.WaitFor(kNoLimit);
  senderEnded.WaitFor(kNoLimit);
  if (s.conn) s.conn->Close();
  workers.Wait();
}

void conversation::Stop() {
  const session s = current();
  s.ctx.Cancel();
  if (s.conn) s.conn->Close();
}

bool conversation::isDone() const { return Context().Cancelled(); }

void conversation::runWorker(const session& s, Error (conversation::*step)(const session&),
                             std::string_view doneLine) {
  while (!s.ctx.Cancelled()) {
    if (const Error err = (this->*step)(s)) {
      // A failure that follows the cancellation (a read cut by closing the connection) is its
      // consequence, not news.
      if (!s.ctx.Cancelled()) Log().Warning("{}", err);
      s.ctx.Cancel();
      break;
    }
  }
  Log().Info("{}", doneLine);
}

Error conversation::readConn(const session& s) {
  if (!s.conn) return ErrNoConnection();
  Result<WsMessage> message = s.conn->ReadMessage();
  if (!message.ok()) return message.error();
  if (message->type != MessageType::kText) return ErrNotTextMessage();
  // On cancellation the message is dropped.
  static_cast<void>(s.requestBuffer->Put(std::move(message->data), s.ctx));
  return {};
}

namespace {

// Wipes the frame of a message that carries secrets, and its decoded copy.
void wipeSecrets(protocol::Message& message, std::string& frame) {
  if (!protocol::CarriesSecrets(message.Channel)) return;
  OPENSSL_cleanse(frame.data(), frame.size());
  OPENSSL_cleanse(message.Data.bytes.data(), message.Data.bytes.size());
}

}  // namespace

Error conversation::handleMessage(const session& s) {
  std::optional<std::string> bytes = s.requestBuffer->Take(s.ctx);
  if (!bytes || s.ctx.Cancelled()) return {};
  protocol::Message message;
  if (const Error err = protocol::DecodeJson(*bytes, message)) {
    return Error::Prefix("fail to load message json", err);
  }
  Log().Info("<<< {}", filterOutSensitive(message));

  std::shared_ptr<MessageHandlerInterface> handler;
  {
    MutexLock guard(lock);
    handler = routeMap.Route(message.Channel);
  }
  if (!handler) {
    Log().Warning("Unknown message '{}'", message.Channel);
  } else {
    Log().Info("Handle message '{}' start", message.Channel);
    handler->Handle(message.Data.bytes);
    Log().Info("Handle message '{}' done", message.Channel);
  }
  wipeSecrets(message, *bytes);
  return {};
}

Error conversation::BufferResponse(std::string_view channel,
                                   const channel_manager::Payload& payload) {
  return queue(channel, payload, nullptr);
}

Error conversation::BufferResponseAndAwaitWrite(std::string_view channel,
                                                const channel_manager::Payload& payload,
                                                const corvqxia::Context& cancel) {
  const auto writeOutcome = std::make_shared<BoundedQueue<Error>>(1);
  RETURN_IF_ERROR(queue(channel, payload, writeOutcome));
  WaitOutcome waited = WaitOutcome::kDone;
  std::optional<Error> written = writeOutcome->Take(writeTimeout_, cancel, &waited);
  if (written) return *written;
  return waited == WaitOutcome::kTimedOut ? channel_manager::ErrWebsocketTimeout()
                                          : channel_manager::ErrAborted();
}

Error conversation::queue(std::string_view channel, const channel_manager::Payload& payload,
                          std::shared_ptr<BoundedQueue<Error>> writeOutcome) {
  Result<std::string> data = payload.Encode();
  Result<std::string> envelope =
      data.ok() ? protocol::EncodeJson(protocol::Message{protocol::ChannelType(channel),
                                                         protocol::RawJson{std::move(*data)}})
                : Result<std::string>(data.error());
  if (!envelope.ok()) return Error::New(fmt::format("fail to dump message: {}", envelope.error()));

  const session s = current();
  switch (s.responseBuffer->PutUnlessCancelled(
      outgoingMessage(std::move(*envelope), std::move(writeOutcome)), bufferTimeout_, s.ctx)) {
    case WaitOutcome::kDone:
      return {};
    case WaitOutcome::kTimedOut:
      return channel_manager::ErrWebsocketTimeout();
    case WaitOutcome::kCancelled:
      break;
  }
  return channel_manager::ErrConversationEnded();
}

Error conversation::SendResponse() { return sendResponse(current()); }

Error conversation::sendResponse(const session& s) {
  // A message queued before the conversation ended is taken and written even once it has ended;
  // nothing can be queued after the end.
  std::optional<outgoingMessage> outgoing = s.responseBuffer->Take(kNoLimit, s.ctx);
  if (!outgoing) return {};
  std::string& bytes = outgoing->frame();
  protocol::Message message;
  if (protocol::DecodeJson(bytes, message).ok()) {
    Log().Info(">>> {}", filterOutSensitiveResponse(message));
  }
  const Error written =
      s.conn ? s.conn->WriteMessage(MessageType::kText, bytes) : ErrNoConnection();
  wipeSecrets(message, bytes);
  outgoing->Written(written);
  return written;
}

conversation& Conversation() {
  // Never destroyed: workers may still use it while the process exits.
  static conversation* const process_conversation = new conversation(runtime::AbortSignal());
  return *process_conversation;
}

}  // namespace corvqxia::websocket
