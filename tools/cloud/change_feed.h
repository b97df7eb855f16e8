#pragma once

// The console's live view: the streams of server-sent events (GET /events) of the browsers that
// show it. A change is not sent at once: the changes of a short while are gathered into one event
// that names every part that changed, after which a page reads those parts again. The server does
// no work per stream but writing that one event; a stream that falls behind, or beyond the most
// streams, is closed. Used on the server's I/O thread only.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

namespace corvqxia::tools::cloud {

class ChangeFeed {
 public:
  // Gathers the changes of `gather` into one event; keeps at most `max_streams` streams.
  ChangeFeed(boost::asio::io_context& io, std::chrono::milliseconds gather,
             std::size_t max_streams);
  ~ChangeFeed();
  ChangeFeed(const ChangeFeed&) = delete;
  ChangeFeed& operator=(const ChangeFeed&) = delete;

  // Takes over the connection that asked for the stream: answers the stream's head and keeps it
  // until the browser goes, or 503 and closes it when `max_streams` are open.
  void Add(boost::asio::ip::tcp::socket socket);
  // Notes that the parts `topics` (ConsoleTopic bits) changed; no-op for none, or without streams.
  void Changed(unsigned topics);
  // Closes every stream; no more are taken.
  void Close();
  // How many streams are open.
  std::size_t size() const { return streams_.size(); }

 private:
  class Stream;

  void send();

  const std::chrono::milliseconds gather_;
  const std::size_t max_streams_;
  boost::asio::steady_timer timer_;
  unsigned pending_ = 0;  // topics changed since the last event
  bool closed_ = false;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::shared_ptr<Stream>> streams_;
};

}  // namespace corvqxia::tools::cloud
