#include "lib/handler/handlers.h"
#include "lib/handler/log.h"

namespace corvqxia::handler {

void Dummy::Handle(std::string_view /*data*/) { Log().Debug("Handle Dummy"); }

}  // namespace corvqxia::handler
