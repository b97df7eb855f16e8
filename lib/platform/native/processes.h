#pragma once

// The processes of the Linux computer as /proc shows them, and ending a chosen set of them: what
// signing a user out, and renaming or deleting the account of a user still at work, come down to.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/utils/duration.h"
#include "lib/utils/error.h"

namespace corvqxia::platform::native {

// The audit session id and login uid of a process that no login recorded (pam_loginuid not run).
inline constexpr std::uint32_t kNoAuditSession = 4294967295U;
inline constexpr uid_t kNoLoginUid = static_cast<uid_t>(-1);

struct ProcessRecord {
  pid_t pid = 0;
  uid_t real_uid = 0;
  uid_t effective_uid = 0;
  std::uint32_t audit_session = kNoAuditSession;  // /proc/PID/sessionid
  uid_t login_uid = kNoLoginUid;                  // /proc/PID/loginuid
};

// Every process that `proc_root` (a procfs mount) lists now; a process that ends while it is read
// is left out.
Result<std::vector<ProcessRecord>> ListProcesses(const std::string& proc_root = "/proc");

// Ends the processes of `proc_root` that `which` selects, never this process: each gets SIGTERM;
// those still running after `grace` get SIGKILL, and are waited for up to `grace` again. Each is
// held by a pidfd from the moment it is chosen, so a process id reused meanwhile is never
// signalled. Returns how many processes were signalled; an error when /proc cannot be read or a
// process survives SIGKILL (for example one in uninterruptible sleep).
Result<std::size_t> EndProcesses(const std::function<bool(const ProcessRecord&)>& which,
                                 Duration grace, const std::string& proc_root = "/proc");

}  // namespace corvqxia::platform::native
