#pragma once

// The machine's logon sessions, shaped after Windows' terminal-services functions: the session
// list, the user of a session and signing a session out. Session 0 ("Services") always exists and
// has no user. On the emulated machine the sessions of people are started with StartSession (its
// stand-in for an interactive logon); on the native machine they are the Linux computer's own
// logins (lib/platform/native/sessions.h tells how their ids are made), and StartSession and
// SetSessionState fail with kErrorNotSupported.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/platform/windows_error.h"
#include "lib/utils/error.h"

namespace corvqxia::platform {

// WTS_CONNECTSTATE_CLASS.
enum class SessionState {
  kActive = 0,
  kConnected = 1,
  kConnectQuery = 2,
  kShadow = 3,
  kDisconnected = 4,
  kIdle = 5,
  kListen = 6,
  kReset = 7,
  kDown = 8,
  kInit = 9,
};

// WTS_SESSION_INFOA.
struct SessionInfo {
  std::uint32_t session_id = 0;
  std::string win_station_name;
  SessionState state = SessionState::kActive;
};

// WTSEnumerateSessionsA on the local server: every session in session-id order.
Result<std::vector<SessionInfo>> WTSEnumerateSessions();

// WTSQuerySessionInformationA with WTSUserName: the user name of the session (empty for a session
// without a user). kErrorFileNotFound for an unknown session.
Result<std::string> WTSQuerySessionUserName(std::uint32_t session_id);

// WTSLogoffSession: the session ends, and with it every process of the session. It does not wait
// for the session to end, except where the native machine ends the processes itself (no logind),
// which takes up to twice the grace period of native::kDefaultSignOutGrace. kErrorFileNotFound
// for an unknown session and kErrorAccessDenied for session 0.
Error WTSLogoffSession(std::uint32_t session_id);

// Starts an active session of the local account `name` on the window station `win_station_name`
// (the account's name as stored is the session's user name): the new session's id.
// kNerrUserNotFound for an unknown account, kErrorAccountDisabled for a disabled one.
Result<std::uint32_t> StartSession(const std::string& name, const std::string& win_station_name);

// Changes the state of a session (e.g. kDisconnected); kErrorFileNotFound for an unknown one.
Error SetSessionState(std::uint32_t session_id, SessionState state);

// The text of a state ("Active", "Disconnected", ...).
const char* SessionStateName(SessionState state);

}  // namespace corvqxia::platform
