#pragma once

// The emulated machine's logon sessions (sessions.json): the forms of the functions of
// lib/platform/sessions.h that act on the emulated machine.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/platform/sessions.h"
#include "lib/utils/error.h"

namespace corvqxia::platform::emulated {

Result<std::vector<SessionInfo>> WTSEnumerateSessions();
Result<std::string> WTSQuerySessionUserName(std::uint32_t session_id);
Error WTSLogoffSession(std::uint32_t session_id);
Result<std::uint32_t> StartSession(const std::string& name, const std::string& win_station_name);
Error SetSessionState(std::uint32_t session_id, SessionState state);

}  // namespace corvqxia::platform::emulated
