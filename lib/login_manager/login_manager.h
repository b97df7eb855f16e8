#pragma once

// Login requests: a sign-in that wants the freshest record of its user asks the identity cloud for
// that user by name and waits, with a time limit, until the user synchronisation reports the user
// as handled, either allowed (with the record) or forbidden. A rendezvous between the pipe workers
// that wait and the conversation's dispatcher that applies the cloud's answers.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/channel_manager/conversation_port.h"
#include "lib/runtime/flag_watcher.h"
#include "lib/user/context/user_ctx.h"
#include "lib/utils/duration.h"
#include "lib/utils/error.h"
#include "lib/utils/mutex.h"
#include "lib/utils/signal.h"
#include "lib/utils/thread_annotations.h"

namespace corvqxia::login_manager {

using user::UserCtx;

// The errors a Request returns; one shared instance each, compared with Error::Is.
const Error& ErrLoginRequestTimeout();  // "login request timeout": offline, slot full, no answer
const Error& ErrUserForbidden();        // "user forbidden": not found, forbidden or unlicensed
const Error& ErrInternalError();        // "Internal error": the request could not be queued

class ILoginManager {
 public:
  virtual ~ILoginManager() = default;

  // Reports that the cloud's answer for `user` has been applied: every sign-in waiting for a name
  // that SameUsername matches with user.Username wakes, with `user` when `forbidden` is false and
  // with ErrUserForbidden() otherwise. Never waits; a name nobody waits for is ignored.
  virtual void Done(const UserCtx& user, bool forbidden) = 0;

  // Asks the cloud for the user named `username` and waits at most `limit` for Done. Fails with
  // ErrLoginRequestTimeout() at once while the conversation is offline or when the outgoing slot
  // stays full, and after `limit` without an answer, in which case the cloud connection is closed
  // so that it is made again.
  virtual Result<UserCtx> Request(const std::string& username, Duration limit) = 0;
};

// One waiting sign-in. `Ctx` and `Forbidden` are written by Done, under the manager's lock, before
// `Done` fires.
struct loginRequest {
  std::string Username;  // as the sign-in client gave it
  UserCtx Ctx;
  bool Forbidden = false;
  Signal Done;
};

class loginManager : public ILoginManager {
 public:
  // Queues requests on `conversation` while `flags` says it is online; `closeConnection` closes
  // the current cloud connection after a wait that timed out. `conversation` and `flags` must
  // outlive the manager.
  loginManager(channel_manager::IConversationPort& conversation, runtime::FlagWatcher& flags,
               std::function<void()> closeConnection);

  void Done(const UserCtx& user, bool forbidden) override EXCLUDES(lock);
  Result<UserCtx> Request(const std::string& username, Duration limit) override EXCLUDES(lock);

  // How many sign-ins wait.
  std::size_t Pending() const EXCLUDES(lock);

 private:
  std::shared_ptr<loginRequest> newRequest(const std::string& username) EXCLUDES(lock);
  // Withdraws `pending` from the set; its answer when Done has answered it, else
  // ErrLoginRequestTimeout().
  Result<UserCtx> finishRequest(const std::shared_ptr<loginRequest>& pending) EXCLUDES(lock);

  // Guards only the set and the answers written into its requests; never held while waiting or
  // sending.
  mutable Mutex lock;
  std::vector<std::shared_ptr<loginRequest>> requests GUARDED_BY(lock);

  channel_manager::IConversationPort& conversation_;
  runtime::FlagWatcher& flags_;
  const std::function<void()> closeConnection_;
};

// The process-wide login manager, made on first use: it queues on the process-wide conversation,
// reads the process's flags and closes the conversation's connection after a time-out.
ILoginManager& LoginManager();

}  // namespace corvqxia::login_manager
