// The emulated machine's logon sessions, kept in the state file sessions.json (see state_store.h):
//   {"next_id": 2, "sessions": [{"id": 1, "station": "Console", "state": "Active",
//                                "user": "alice"}, ...]}
// Session 0 ("Services", disconnected, no user) is not stored: it always exists.

#include "lib/platform/emulated/sessions.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/value.hpp>

#include "lib/platform/accounts.h"
#include "lib/platform/emulated/json_fields.h"
#include "lib/platform/emulated/state_store.h"

namespace corvqxia::platform::emulated {
namespace {

constexpr char kSessionsStateFile[] = "sessions.json";
constexpr char kServicesStation[] = "Services";
constexpr std::uint32_t kFirstSessionId = 1;

struct StoredSession {
  SessionInfo info;
  std::string user;
};

struct SessionsState {
  std::uint32_t next_id = kFirstSessionId;
  std::vector<StoredSession> sessions;
};

Result<SessionState> ParseStateName(const std::string& name) {
  for (int i = 0; i <= static_cast<int>(SessionState::kInit); ++i) {
    if (name == SessionStateName(static_cast<SessionState>(i))) return static_cast<SessionState>(i);
  }
  return CorruptState(kSessionsStateFile, fmt::format("unknown session state \"{}\"", name));
}

Result<SessionsState> ParseSessions(const boost::json::value& document) {
  ASSIGN_OR_RETURN(boost::json::object root, DocumentObject(document, kSessionsStateFile));
  SessionsState state;
  ASSIGN_OR_RETURN(std::uint32_t next_id,
                   Number32Field(root, "next_id", kSessionsStateFile, kFirstSessionId));
  state.next_id = next_id;
  ASSIGN_OR_RETURN(std::vector<boost::json::object> sessions,
                   ObjectsField(root, "sessions", kSessionsStateFile));
  for (const boost::json::object& object : sessions) {
    Result<std::uint32_t> id = Number32Field(object, "id", kSessionsStateFile);
    Result<std::string> station = TextField(object, "station", kSessionsStateFile);
    Result<std::string> state_name =
        TextField(object, "state", kSessionsStateFile, SessionStateName(SessionState::kActive));
    Result<std::string> user = TextField(object, "user", kSessionsStateFile);
    for (const Error& error : {id.error(), station.error(), state_name.error(), user.error()}) {
      if (!error.ok()) return error;
    }
    ASSIGN_OR_RETURN(SessionState session_state, ParseStateName(*state_name));
    if (*id == 0) return CorruptState(kSessionsStateFile, "a session id is 0");
    state.sessions.push_back(StoredSession{SessionInfo{*id, *station, session_state}, *user});
  }
  std::sort(state.sessions.begin(), state.sessions.end(),
            [](const StoredSession& a, const StoredSession& b) {
              return a.info.session_id < b.info.session_id;
            });
  return state;
}

boost::json::value Serialise(const SessionsState& state) {
  boost::json::array sessions;
  for (const StoredSession& session : state.sessions) {
    sessions.push_back(boost::json::object{{"id", session.info.session_id},
                                           {"station", session.info.win_station_name},
                                           {"state", SessionStateName(session.info.state)},
                                           {"user", session.user}});
  }
  return boost::json::object{{"next_id", state.next_id}, {"sessions", std::move(sessions)}};
}

Result<SessionsState> ReadSessions() {
  ASSIGN_OR_RETURN(boost::json::value document, ReadState(kSessionsStateFile));
  return ParseSessions(document);
}

Error UpdateSessions(const std::function<Error(SessionsState&)>& change) {
  return UpdateState(kSessionsStateFile, [&](boost::json::value& document) {
    ASSIGN_OR_RETURN(SessionsState state, ParseSessions(document));
    RETURN_IF_ERROR(change(state));
    document = Serialise(state);
    return Error();
  });
}

// Applies `change` to the stored session `id`; kErrorFileNotFound when there is none.
Error UpdateSession(
    std::uint32_t id,
    const std::function<Error(SessionsState&, std::vector<StoredSession>::iterator)>& change) {
  return UpdateSessions([&](SessionsState& state) {
    auto at = std::find_if(state.sessions.begin(), state.sessions.end(),
                           [&](const StoredSession& s) { return s.info.session_id == id; });
    if (at == state.sessions.end()) {
      return WindowsError(fmt::format("session {}", id), kErrorFileNotFound);
    }
    return change(state, at);
  });
}

}  // namespace

Result<std::vector<SessionInfo>> WTSEnumerateSessions() {
  ASSIGN_OR_RETURN(SessionsState state, ReadSessions());
  std::vector<SessionInfo> sessions{SessionInfo{0, kServicesStation, SessionState::kDisconnected}};
  for (const StoredSession& session : state.sessions) sessions.push_back(session.info);
  return sessions;
}

Result<std::string> WTSQuerySessionUserName(std::uint32_t session_id) {
  if (session_id == 0) return std::string();
  ASSIGN_OR_RETURN(SessionsState state, ReadSessions());
  for (const StoredSession& session : state.sessions) {
    if (session.info.session_id == session_id) return session.user;
  }
  return WindowsError(fmt::format("session {}", session_id), kErrorFileNotFound);
}

Error WTSLogoffSession(std::uint32_t session_id) {
  if (session_id == 0) return WindowsError("session 0", kErrorAccessDenied);
  return UpdateSession(session_id, [](SessionsState& state, auto at) {
    state.sessions.erase(at);
    return Error();
  });
}

Result<std::uint32_t> StartSession(const std::string& name, const std::string& win_station_name) {
  UserInfo1 account;
  RETURN_IF_ERROR(NetUserGetInfo1(name, &account));
  if ((account.flags & kUfAccountDisable) != 0) {
    return WindowsError("user " + name, kErrorAccountDisabled);
  }
  std::uint32_t id = 0;
  RETURN_IF_ERROR(UpdateSessions([&](SessionsState& state) {
    id = state.next_id++;
    state.sessions.push_back(
        StoredSession{SessionInfo{id, win_station_name, SessionState::kActive}, account.name});
    return Error();
  }));
  return id;
}

Error SetSessionState(std::uint32_t session_id, SessionState state) {
  return UpdateSession(session_id, [&](SessionsState&, auto at) {
    at->info.state = state;
    return Error();
  });
}

}  // namespace corvqxia::platform::emulated
