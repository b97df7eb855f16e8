#pragma once

// A login as pam_loginuid records it, made for real: a child process (the leader) that writes a
// login uid into /proc/self/loginuid, which opens a new audit session, and starts a process of its
// own (the member) before it waits to be signalled. Both are in the session. Needs the right to set
// login uids (root); the test process becomes a child subreaper, so that the member, orphaned when
// the leader ends, is reaped here too. Whatever still runs is killed when the object goes.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace corvqxia::testing {

class AuditLogin {
 public:
  // `leader_ignores_term`: the leader ignores SIGTERM (the member never does).
  explicit AuditLogin(uid_t login_uid, bool leader_ignores_term = false);
  ~AuditLogin();
  AuditLogin(const AuditLogin&) = delete;
  AuditLogin& operator=(const AuditLogin&) = delete;

  // Empty once the session is open; else why it could not be.
  const std::string& error() const { return error_; }

  std::uint32_t audit_session() const { return audit_session_; }
  pid_t leader() const { return leader_; }
  pid_t member() const { return member_; }

  // Whether the leader and the member both still run.
  bool Running() const;

  // Waits for the leader, then for the member, to end: the signal that ended each (0 for a
  // process that ended otherwise).
  int LeaderEndingSignal();
  int MemberEndingSignal();

 private:
  pid_t leader_ = -1;
  pid_t member_ = -1;
  bool leader_reaped_ = false;
  bool member_reaped_ = false;
  std::uint32_t audit_session_ = 0;
  std::string error_;
};

// A uid that no account of this computer has, a different one in each test process, so that tests
// running at once never sign out each other's logins by name.
uid_t UidWithoutAccount();

}  // namespace corvqxia::testing
