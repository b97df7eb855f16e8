#include "lib/websocket/message_route.h"

#include <utility>

namespace corvqxia::websocket {

void MessageRoute::AddRoute(std::string_view channel,
                            std::shared_ptr<MessageHandlerInterface> handler) {
  routeMap.insert_or_assign(std::string(channel), std::move(handler));
}

std::shared_ptr<MessageHandlerInterface> MessageRoute::Route(std::string_view channel) const {
  const auto found = routeMap.find(channel);
  return found == routeMap.end() ? nullptr : found->second;
}

MessageRoute NewMessageRoute() { return MessageRoute(); }

}  // namespace corvqxia::websocket
