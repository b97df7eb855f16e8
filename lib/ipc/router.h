#pragma once

// The pipe server's action routing: which handler serves an action, and whether the connection
// must be authenticated or have passed a one-time-password check first.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "lib/ipc/records.h"
#include "lib/protocol/codec.h"

namespace corvqxia::ipc {

// One action of the pipe. Shared by every connection of a server, possibly on several at once: a
// handler with state guards it itself.
class IHandler {
 public:
  virtual ~IHandler() = default;

  // The reply to a request whose "data" is `data`; the handler may wipe `data` in place.
  virtual Response Handle(protocol::RawJson& data) = 0;
  // Called with Handle's reply once it has been written, or its writing has failed.
  virtual void AfterHandle(const Response& response) = 0;
};

// Stands where an action has no handler: answers {"success":false,"data":null}.
class DummyHandler final : public IHandler {
 public:
  Response Handle(protocol::RawJson& /*data*/) override { return Response{}; }
  void AfterHandle(const Response& /*response*/) override {}
};

struct Config {
  bool NeedAuthenticated = false;
  bool NeedOtpVerified = false;
  std::shared_ptr<IHandler> Handler;
};

// NewRouter: an empty table.
class Router {
 public:
  // Serves `action` with `config`, replacing an earlier route of the same name.
  void AddRoute(std::string action, Config config) {
    routeMap_.insert_or_assign(std::move(action), std::move(config));
  }
  // The route of `action`; nullptr when there is none.
  const Config* Route(std::string_view action) const {
    const auto found = routeMap_.find(action);
    return found == routeMap_.end() ? nullptr : &found->second;
  }

 private:
  std::map<std::string, Config, std::less<>> routeMap_;
};

}  // namespace corvqxia::ipc
