#include "lib/login_manager/login_manager.h"

#include <utility>

#include "lib/login_manager/log.h"
#include "lib/protocol/message.h"
#include "lib/protocol/user.h"
#include "lib/user/user.h"
#include "lib/websocket/conversation.h"

namespace corvqxia::login_manager {

const Error& ErrLoginRequestTimeout() {
  static const Error error = Error::New("login request timeout");
  return error;
}

const Error& ErrUserForbidden() {
  static const Error error = Error::New("user forbidden");
  return error;
}

const Error& ErrInternalError() {
  static const Error error = Error::New("Internal error");
  return error;
}

loginManager::loginManager(channel_manager::IConversationPort& conversation,
                           runtime::FlagWatcher& flags, std::function<void()> closeConnection)
    : conversation_(conversation), flags_(flags), closeConnection_(std::move(closeConnection)) {}

Result<UserCtx> loginManager::Request(const std::string& username, Duration limit) {
  if (!flags_.Get(runtime::kConversationOnlineFlag)) return ErrLoginRequestTimeout();

  const std::shared_ptr<loginRequest> pending = newRequest(username);
  const protocol::GetUsers question{
      .Users = std::vector<protocol::GetSingleUser>{{.ID = username, .Version = 0}},
      .IdType = protocol::kIdTypeUsername};
  if (Error err = conversation_.BufferResponse(protocol::channel::kUser, question); !err.ok()) {
    // Never sent, so never answered.
    static_cast<void>(finishRequest(pending));
    // An ended conversation sends nothing, like a full slot: both leave the caller to the stored
    // record.
    if (err.Is(channel_manager::ErrWebsocketTimeout()) ||
        err.Is(channel_manager::ErrConversationEnded())) {
      return ErrLoginRequestTimeout();
    }
    Log().Error("failed to buffer response {}", err);
    return ErrInternalError();
  }

  pending->Done.WaitFor(limit);
  Result<UserCtx> result = finishRequest(pending);
  if (result.ok() || !result.error().Is(ErrLoginRequestTimeout())) {
    Log().Debug("loginManager wait {} done", username);
    return result;
  }
  Log().Debug("loginManager wait {} timeout", username);
  // A cloud that stays silent is taken as a broken connection: closing it makes the supervisor
  // connect again.
  closeConnection_();
  return result;
}

void loginManager::Done(const UserCtx& user, bool forbidden) {
  MutexLock guard(lock);
  std::erase_if(requests, [&](const std::shared_ptr<loginRequest>& pending) {
    if (!user::SameUsername(pending->Username, user.Username)) return false;
    pending->Ctx = user;
    pending->Forbidden = forbidden;
    pending->Done.Fire();
    return true;
  });
}

std::size_t loginManager::Pending() const {
  MutexLock guard(lock);
  return requests.size();
}

std::shared_ptr<loginRequest> loginManager::newRequest(const std::string& username) {
  auto pending = std::make_shared<loginRequest>();
  pending->Username = username;
  {
    MutexLock guard(lock);
    requests.push_back(pending);
  }
  Log().Debug("loginManager newRequest {}", username);
  return pending;
}

Result<UserCtx> loginManager::finishRequest(const std::shared_ptr<loginRequest>& pending) {
  MutexLock guard(lock);
  std::erase(requests, pending);
  // Decided under the lock, so that an answer that comes as the limit passes is taken, not lost.
  if (!pending->Done.Fired()) return ErrLoginRequestTimeout();
  if (pending->Forbidden) return ErrUserForbidden();
  return pending->Ctx;
}

ILoginManager& LoginManager() {
  // Never destroyed: pipe workers may still ask while the process ends.
  static loginManager* manager = new loginManager(websocket::Conversation(), runtime::Flags(),
                                                  [] { websocket::Conversation().Stop(); });
  return *manager;
}

}  // namespace corvqxia::login_manager
