#include "tools/cloud/change_feed.h"

#include <array>
#include <boost/asio/write.hpp>
#include <deque>
#include <string>

#include "tools/cloud/console.h"

namespace corvqxia::tools::cloud {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The head of a stream: no length, the body ends with the connection. "retry" makes a browser
// come back within a second when the cloud restarts.
constexpr char kStreamHead[] =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/event-stream\r\n"
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Connection: close\r\n"
    "\r\n"
    "retry: 1000\n\n";
constexpr char kTooManyStreams[] =
    "HTTP/1.1 503 Service Unavailable\r\n"
    "Content-Type: application/json\r\n"
    "Content-Length: 29\r\n"
    "Connection: close\r\n"
    "\r\n"
    "{\"error\":\"too many streams\"}\n";
// Events a stream may have waiting before it counts as stuck and is closed.
constexpr std::size_t kMaxWaiting = 16;

}  // namespace

// One browser's stream: writes queued one at a time, and a read that only notices the browser
// leaving (it sends nothing after its request).
class ChangeFeed::Stream : public std::enable_shared_from_this<Stream> {
 public:
  // `feed` is null for a stream that is refused: it ends after its head.
  Stream(ChangeFeed* feed, std::uint64_t id, tcp::socket socket)
      : feed_(feed), id_(id), socket_(std::move(socket)) {}

  void Start(std::string head) {
    Send(std::move(head));
    if (feed_ != nullptr) readUntilGone();
  }

  void Send(std::string text) {
    if (ended_) return;
    if (waiting_.size() >= kMaxWaiting) return End();
    waiting_.push_back(std::move(text));
    if (waiting_.size() == 1) writeNext();
  }

  void End() {
    if (ended_) return;
    ended_ = true;
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    if (feed_ != nullptr) feed_->streams_.erase(id_);  // may destroy this: last statement
  }

 private:
  void writeNext() {
    asio::async_write(socket_, asio::buffer(waiting_.front()),
                      [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                        if (ec || self->ended_) return self->End();
                        self->waiting_.pop_front();
                        if (!self->waiting_.empty()) return self->writeNext();
                        if (self->feed_ == nullptr) self->End();
                      });
  }

  void readUntilGone() {
    socket_.async_read_some(asio::buffer(discard_),
                            [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                              if (ec || self->ended_) return self->End();
                              self->readUntilGone();
                            });
  }

  ChangeFeed* const feed_;
  const std::uint64_t id_;
  tcp::socket socket_;
  std::deque<std::string> waiting_;
  std::array<char, 256> discard_{};
  bool ended_ = false;
};

ChangeFeed::ChangeFeed(asio::io_context& io, std::chrono::milliseconds gather,
                       std::size_t max_streams)
    : gather_(gather), max_streams_(max_streams), timer_(io) {}

ChangeFeed::~ChangeFeed() { Close(); }

void ChangeFeed::Add(tcp::socket socket) {
  if (closed_ || streams_.size() >= max_streams_) {
    std::make_shared<Stream>(nullptr, 0, std::move(socket))->Start(kTooManyStreams);
    return;
  }
  const std::uint64_t id = next_id_++;
  auto stream = std::make_shared<Stream>(this, id, std::move(socket));
  streams_.emplace(id, stream);
  stream->Start(kStreamHead);
}

void ChangeFeed::Changed(unsigned topics) {
  if (topics == 0 || streams_.empty()) return;
  const bool waiting = pending_ != 0;
  pending_ |= topics;
  if (waiting) return;
  timer_.expires_after(gather_);
  timer_.async_wait([this](boost::system::error_code ec) {
    if (!ec) send();
  });
}

void ChangeFeed::send() {
  const std::string event = ChangedEvent(pending_);
  pending_ = 0;
  // A stream that ends removes itself from the map: send to a copy.
  const std::map<std::uint64_t, std::shared_ptr<Stream>> streams = streams_;
  for (const auto& [id, stream] : streams) stream->Send(event);
}

void ChangeFeed::Close() {
  closed_ = true;
  timer_.cancel();
  pending_ = 0;
  const std::map<std::uint64_t, std::shared_ptr<Stream>> streams = streams_;
  for (const auto& [id, stream] : streams) stream->End();
}

}  // namespace corvqxia::tools::cloud
