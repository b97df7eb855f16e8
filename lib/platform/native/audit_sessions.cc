// The audit sessions that logins recorded, as /proc shows them.

#include <pwd.h>

#include <array>
#include <map>

#include "lib/platform/native/processes.h"
#include "lib/platform/native/sessions.h"

namespace corvqxia::platform::native {
namespace {

// The name of the account `uid`; the uid as a number when no account has it.
std::string AccountName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::array<char, 16384> buffer{};
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::to_string(uid);
  }
  return entry.pw_name;
}

}  // namespace

Result<std::vector<NativeSession>> AuditSessions::List() {
  ASSIGN_OR_RETURN(const std::vector<ProcessRecord> processes, ListProcesses(proc_root_));
  // Every process of an audit session has the login uid the session was opened with.
  std::map<std::uint32_t, uid_t> login_uids;
  for (const ProcessRecord& process : processes) {
    if (process.audit_session != kNoAuditSession) {
      login_uids.emplace(process.audit_session, process.login_uid);
    }
  }
  std::vector<NativeSession> sessions;
  for (const auto& [audit_session, login_uid] : login_uids) {
    std::string name = std::to_string(audit_session);
    if (const std::optional<std::uint32_t> id = SessionIdOfName(name)) {
      sessions.push_back(NativeSession{*id, std::move(name), AccountName(login_uid)});
    }
  }
  return sessions;
}

Error AuditSessions::End(const NativeSession& session) {
  // The id of an audit session is its number.
  const std::uint32_t audit_session = session.session_id;
  ASSIGN_OR_RETURN(const std::size_t signalled, EndProcesses(
                                                    [&](const ProcessRecord& process) {
                                                      return process.audit_session == audit_session;
                                                    },
                                                    grace_, proc_root_));
  if (signalled == 0) return WindowsError("session " + session.name, kErrorFileNotFound);
  return Error();
}

}  // namespace corvqxia::platform::native
