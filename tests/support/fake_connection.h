#pragma once

// A stand-in for the WebSocket connection under the conversation: the test scripts what it reads
// and sees what was written.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/utils/error.h"
#include "lib/websocket/connection_interface.h"

namespace corvqxia::testing {

// A connection whose incoming messages the test scripts and whose writes it records. A read
// waits for the next scripted item; Close makes every read and write fail, and FailWrites every
// write.
class FakeConnection : public websocket::ConnectionInterface {
 public:
  // Generous bound for WaitForWritten, which normally ends in microseconds.
  static constexpr std::chrono::seconds kPatience{10};

  void Push(websocket::WsMessage message) { PushResult(std::move(message)); }
  void PushText(std::string text) { Push({websocket::MessageType::kText, std::move(text)}); }
  void PushError(Error error) { PushResult(std::move(error)); }

  // Every later write fails with `error`, as on a connection that broke.
  void FailWrites(Error error) {
    std::lock_guard lock(mutex_);
    write_error_ = std::move(error);
  }

  Result<websocket::WsMessage> ReadMessage() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || !incoming_.empty(); });
    if (closed_) return ClosedError();
    Result<websocket::WsMessage> next = std::move(incoming_.front());
    incoming_.pop_front();
    return next;
  }

  Error WriteMessage(websocket::MessageType type, std::string_view data) override {
    std::lock_guard lock(mutex_);
    if (closed_) return ClosedError();
    if (write_error_) return write_error_;
    written_.push_back({type, std::string(data)});
    changed_.notify_all();
    return {};
  }

  void Close() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  bool WaitForWritten(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return written_.size() >= count; });
  }

  std::vector<websocket::WsMessage> Written() const {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  static const Error& ClosedError() {
    static const Error error = Error::New("websocket: use of closed connection");
    return error;
  }

  void PushResult(Result<websocket::WsMessage> result) {
    std::lock_guard lock(mutex_);
    incoming_.push_back(std::move(result));
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Result<websocket::WsMessage>> incoming_;
  std::vector<websocket::WsMessage> written_;
  Error write_error_;
  bool closed_ = false;
};

}  // namespace corvqxia::testing
