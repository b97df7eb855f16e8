#pragma once

// Route tables of the conversation: which handler takes the messages of each channel.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace corvqxia::websocket {

// Takes the messages of one channel. Handle runs on the conversation's dispatcher, one message at
// a time; it gets the raw JSON text of the envelope's "data" and logs its own failures.
class MessageHandlerInterface {
 public:
  virtual ~MessageHandlerInterface() = default;
  virtual void Handle(std::string_view data) = 0;
};

// A table from channel name to handler. A copy shares the handlers.
class MessageRoute {
 public:
  // Sets the handler of `channel`, replacing any earlier one.
  void AddRoute(std::string_view channel, std::shared_ptr<MessageHandlerInterface> handler);

  // The handler of `channel`; null when the channel has no route.
  std::shared_ptr<MessageHandlerInterface> Route(std::string_view channel) const;

 private:
  std::map<std::string, std::shared_ptr<MessageHandlerInterface>, std::less<>> routeMap;
};

// An empty table.
MessageRoute NewMessageRoute();

}  // namespace corvqxia::websocket
