// The logon sessions of the selected machine: the emulated machine's (emulated/sessions.cc) or
// those of the Linux computer itself (native/sessions.cc).

#include "lib/platform/sessions.h"

#include <array>

#include "lib/platform/emulated/sessions.h"
#include "lib/platform/machine_kind.h"
#include "lib/platform/native/sessions.h"

namespace corvqxia::platform {
namespace {

constexpr std::array<const char*, 10> kStateNames = {
    "Active", "Connected", "ConnectQuery", "Shadow", "Disconnected",
    "Idle",   "Listen",    "Reset",        "Down",   "Init"};

}  // namespace

const char* SessionStateName(SessionState state) {
  const auto index = static_cast<std::size_t>(state);
  return index < kStateNames.size() ? kStateNames[index] : "Unknown";
}

Result<std::vector<SessionInfo>> WTSEnumerateSessions() {
  return OnNativeMachine() ? native::WTSEnumerateSessions() : emulated::WTSEnumerateSessions();
}

Result<std::string> WTSQuerySessionUserName(std::uint32_t session_id) {
  return OnNativeMachine() ? native::WTSQuerySessionUserName(session_id)
                           : emulated::WTSQuerySessionUserName(session_id);
}

Error WTSLogoffSession(std::uint32_t session_id) {
  return OnNativeMachine() ? native::WTSLogoffSession(session_id)
                           : emulated::WTSLogoffSession(session_id);
}

Result<std::uint32_t> StartSession(const std::string& name, const std::string& win_station_name) {
  return OnNativeMachine() ? native::StartSession(name, win_station_name)
                           : emulated::StartSession(name, win_station_name);
}

Error SetSessionState(std::uint32_t session_id, SessionState state) {
  return OnNativeMachine() ? native::SetSessionState(session_id, state)
                           : emulated::SetSessionState(session_id, state);
}

}  // namespace corvqxia::platform
