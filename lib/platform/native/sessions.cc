#include "lib/platform/native/sessions.h"

#include <fmt/format.h>
#include <systemd/sd-daemon.h>

#include <algorithm>
#include <charconv>

namespace corvqxia::platform::native {
namespace {

constexpr char kServicesStation[] = "Services";
constexpr std::uint32_t kCounterNamesBase = 0x80000000U;
constexpr char kCounterPrefix = 'c';

// A number written in digits alone, without a leading zero, below 2^31.
std::optional<std::uint32_t> ParseSessionNumber(std::string_view digits) {
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (status != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (value >= kCounterNamesBase) return std::nullopt;
  return value;
}

Result<NativeSession> FindSession(SessionSource& source, std::uint32_t session_id) {
  ASSIGN_OR_RETURN(const std::vector<NativeSession> sessions, source.List());
  for (const NativeSession& session : sessions) {
    if (session.session_id == session_id) return session;
  }
  return WindowsError(fmt::format("session {}", session_id), kErrorFileNotFound);
}

}  // namespace

std::optional<std::uint32_t> SessionIdOfName(std::string_view name) {
  if (!name.empty() && name.front() == kCounterPrefix) {
    const std::optional<std::uint32_t> counter = ParseSessionNumber(name.substr(1));
    if (!counter) return std::nullopt;
    return kCounterNamesBase + *counter;
  }
  const std::optional<std::uint32_t> audit_session = ParseSessionNumber(name);
  if (!audit_session || *audit_session == 0) return std::nullopt;
  return audit_session;
}

Result<std::vector<SessionInfo>> EnumerateSessions(SessionSource& source) {
  ASSIGN_OR_RETURN(std::vector<NativeSession> sessions, source.List());
  std::sort(sessions.begin(), sessions.end(), [](const NativeSession& a, const NativeSession& b) {
    return a.session_id < b.session_id;
  });
  std::vector<SessionInfo> infos{SessionInfo{0, kServicesStation, SessionState::kDisconnected}};
  // Neither logind nor /proc tells whether a login is in the foreground: each is active.
  for (const NativeSession& session : sessions) {
    infos.push_back(SessionInfo{session.session_id, session.name, SessionState::kActive});
  }
  return infos;
}

Result<std::string> QuerySessionUserName(SessionSource& source, std::uint32_t session_id) {
  if (session_id == 0) return std::string();
  ASSIGN_OR_RETURN(const NativeSession session, FindSession(source, session_id));
  return session.user;
}

Error LogoffSession(SessionSource& source, std::uint32_t session_id) {
  if (session_id == 0) return WindowsError("session 0", kErrorAccessDenied);
  ASSIGN_OR_RETURN(const NativeSession session, FindSession(source, session_id));
  return source.End(session);
}

Result<std::unique_ptr<SessionSource>> ComputerSessions() {
  if (sd_booted() > 0) {
    ASSIGN_OR_RETURN(std::unique_ptr<LogindSessions> logind, LogindSessions::Connect());
    return std::unique_ptr<SessionSource>(std::move(logind));
  }
  return std::unique_ptr<SessionSource>(std::make_unique<AuditSessions>());
}

Result<std::vector<SessionInfo>> WTSEnumerateSessions() {
  ASSIGN_OR_RETURN(const std::unique_ptr<SessionSource> source, ComputerSessions());
  return EnumerateSessions(*source);
}

Result<std::string> WTSQuerySessionUserName(std::uint32_t session_id) {
  ASSIGN_OR_RETURN(const std::unique_ptr<SessionSource> source, ComputerSessions());
  return QuerySessionUserName(*source, session_id);
}

Error WTSLogoffSession(std::uint32_t session_id) {
  ASSIGN_OR_RETURN(const std::unique_ptr<SessionSource> source, ComputerSessions());
  return LogoffSession(*source, session_id);
}

Result<std::uint32_t> StartSession(const std::string& name, const std::string&) {
  return WindowsError("start a session of " + name, kErrorNotSupported);
}

Error SetSessionState(std::uint32_t session_id, SessionState) {
  return WindowsError(fmt::format("change the state of session {}", session_id),
                      kErrorNotSupported);
}

}  // namespace corvqxia::platform::native
