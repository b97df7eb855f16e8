#include "lib/logger/hook.h"

namespace corvqxia::logger {

Hook::Hook(LogReport& report) : report_(report) { set_level(spdlog::level::debug); }

void Hook::sink_it_(const spdlog::details::log_msg& msg) {
  if (msg.level >= spdlog::level::err) report_.NotifyErrorFired();
}

}  // namespace corvqxia::logger
