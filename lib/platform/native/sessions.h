#pragma once

// The logon sessions of the Linux computer, in the shape of lib/platform/sessions.h. Where systemd
// runs (sd_booted), they are logind's, listed and ended over the system bus; elsewhere they are the
// audit sessions that pam_loginuid records for each login (/proc/PID/sessionid, with the signed-in
// account in /proc/PID/loginuid), and signing one out ends its processes here.
//
// Session ids. A WTS session id is a number, a logind session is named by a text. The id is made
// from the name alone, so a session keeps its id for as long as it lasts, whoever reads it:
//  - "N", digits without a leading zero, 1 <= N < 2^31: logind names a login after the audit
//    session it recorded. Id N; an audit session read from /proc gets the same id.
//  - "cN", digits without a leading zero, N < 2^31: logind's name for a login without an audit
//    session. Id 2^31 + N.
// logind makes no other names; a session named otherwise is left out. Session 0 ("Services",
// without a user) is the computer's own and always listed first, as on the emulated machine. A
// session's window station name is its name ("3", "c1").

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/platform/sessions.h"
#include "lib/utils/duration.h"
#include "lib/utils/error.h"

struct sd_bus;

namespace corvqxia::platform::native {

// The time the processes of a session signed out here (without logind) have between SIGTERM and
// SIGKILL: enough for a shell or an editor to save its state, short enough that the sign-out that
// comes before renaming or deleting an account stays quick.
inline constexpr Duration kDefaultSignOutGrace = std::chrono::seconds(5);

// A session as its source reports it.
struct NativeSession {
  std::uint32_t session_id = 0;  // the WTS session id, made from `name`
  std::string name;              // logind's session id, or the audit session id as text
  std::string user;              // the name of the account signed in
};

// The WTS session id of the session named `name`; none for a name of neither form above.
std::optional<std::uint32_t> SessionIdOfName(std::string_view name);

// Where the sessions of the computer come from.
class SessionSource {
 public:
  virtual ~SessionSource() = default;

  // The sessions now, in no particular order, session 0 not among them.
  virtual Result<std::vector<NativeSession>> List() = 0;

  // Ends `session` and every process of it. kErrorFileNotFound when it has already ended.
  virtual Error End(const NativeSession& session) = 0;
};

// logind's sessions (org.freedesktop.login1 on the system bus).
class LogindSessions final : public SessionSource {
 public:
  // Connects to the system bus: DBUS_SYSTEM_BUS_ADDRESS when set, else the standard socket.
  static Result<std::unique_ptr<LogindSessions>> Connect();
  ~LogindSessions() override;
  LogindSessions(const LogindSessions&) = delete;
  LogindSessions& operator=(const LogindSessions&) = delete;

  // ListSessions.
  Result<std::vector<NativeSession>> List() override;

  // TerminateSession: logind stops the session's scope, which ends its processes. A refusal of the
  // bus or of logind is kErrorAccessDenied.
  Error End(const NativeSession& session) override;

 private:
  explicit LogindSessions(sd_bus* bus) : bus_(bus) {}

  sd_bus* bus_;
};

// The audit sessions of the processes that `proc_root` (a procfs mount) lists; the user of a
// session is the name of its login uid's account, or the uid as a number when it has none.
class AuditSessions final : public SessionSource {
 public:
  explicit AuditSessions(Duration grace = kDefaultSignOutGrace, std::string proc_root = "/proc")
      : grace_(grace), proc_root_(std::move(proc_root)) {}

  Result<std::vector<NativeSession>> List() override;

  // Ends every process of the session (never this one) with SIGTERM, and with SIGKILL those still
  // running after the grace period.
  Error End(const NativeSession& session) override;

 private:
  Duration grace_;
  std::string proc_root_;
};

// The functions of lib/platform/sessions.h over `source`.
Result<std::vector<SessionInfo>> EnumerateSessions(SessionSource& source);
Result<std::string> QuerySessionUserName(SessionSource& source, std::uint32_t session_id);
Error LogoffSession(SessionSource& source, std::uint32_t session_id);

// The computer's own sessions: logind's when systemd runs, else the audit sessions of /proc with
// the default grace period.
Result<std::unique_ptr<SessionSource>> ComputerSessions();

// The native forms of lib/platform/sessions.h: the computer's sessions. StartSession and
// SetSessionState, which only the emulated machine has, fail with kErrorNotSupported.
Result<std::vector<SessionInfo>> WTSEnumerateSessions();
Result<std::string> WTSQuerySessionUserName(std::uint32_t session_id);
Error WTSLogoffSession(std::uint32_t session_id);
Result<std::uint32_t> StartSession(const std::string& name, const std::string& win_station_name);
Error SetSessionState(std::uint32_t session_id, SessionState state);

}  // namespace corvqxia::platform::native
