#include "lib/channel_manager/request_manager.h"

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

#include "lib/channel_manager/log.h"

namespace corvqxia::channel_manager {

const Error& ErrUnknownChannel() {
  static const Error error = Error::New("unknown channel");
  return error;
}

const Error& ErrInternalError() {
  static const Error error = Error::New("internal error");
  return error;
}

const Error& ErrRequestTimeout() {
  static const Error error = Error::New("request timeout");
  return error;
}

requestManager::requestManager(Context abortCtx, std::string channel,
                               IConversationPort& conversation, runtime::FlagWatcher& flags)
    : abortCtx(std::move(abortCtx)),
      channel(std::move(channel)),
      conversation_(conversation),
      flags_(flags) {}

Result<Answer> requestManager::Request(const std::string& key, const Payload& payload,
                                       Duration timeout) {
  if (!flags_.Get(runtime::kConversationOnlineFlag)) return ErrRequestTimeout();

  const std::shared_ptr<request> pending = newRequest(key);
  // Taken before queueing: the question goes out on this conversation or on a later one, so when
  // this one has ended the wait ends at once instead of waiting for an answer to a question that
  // may never have been sent.
  const Context conversation = conversation_.Context();
  if (Error err = conversation_.BufferResponse(channel, payload); !err.ok()) {
    // Never sent, so never answered: keeping the request would only leak it.
    removeRequest(pending);
    if (err.Is(ErrConversationEnded())) {
      Log().Info("request manager({}) wait {} but websocket closed", channel, key);
      return ErrAborted();
    }
    if (err.Is(ErrWebsocketTimeout())) return ErrRequestTimeout();
    Log().Error("failed to buffer response {}", err);
    return ErrInternalError();
  }

  // A wait abandoned on the conversation's end or the abort leaves the request pending: its answer
  // may still come, and Done then removes it.
  WaitForAnyStop({pending->done.token(), conversation.token(), abortCtx.token()}, timeout);
  if (pending->done.Fired()) {
    Log().Debug("request manager({}) wait {} done", channel, key);
    return answerOf(*pending);
  }
  if (conversation.Cancelled()) {
    Log().Info("request manager({}) wait {} but websocket closed", channel, key);
    return ErrAborted();
  }
  if (abortCtx.Cancelled()) {
    Log().Debug("request manager({}) wait {} but aborted", channel, key);
    return ErrAborted();
  }
  Log().Debug("request manager({}) wait {} timeout", channel, key);
  removeRequest(pending);
  return ErrRequestTimeout();
}

void requestManager::Done(const std::string& key, Answer answer) {
  MutexLock guard(lock);
  const auto answered = std::stable_partition(
      requests.begin(), requests.end(), [&](const auto& pending) { return pending->id != key; });
  for (auto it = answered; it != requests.end(); ++it) {
    (*it)->ctx = answer;
    (*it)->done.Fire();
  }
  requests.erase(answered, requests.end());
}

std::size_t requestManager::Pending() const {
  MutexLock guard(lock);
  return requests.size();
}

std::shared_ptr<request> requestManager::newRequest(const std::string& key) {
  auto pending = std::make_shared<request>();
  pending->id = key;
  {
    MutexLock guard(lock);
    requests.push_back(pending);
  }
  Log().Debug("RequestManager newRequest {}", key);
  return pending;
}

void requestManager::removeRequest(const std::shared_ptr<request>& pending) {
  MutexLock guard(lock);
  std::erase(requests, pending);
}

Answer requestManager::answerOf(const request& answered) const {
  MutexLock guard(lock);
  return answered.ctx;
}

std::shared_ptr<IRequestManager> NewRequestManager(const Context& abort, std::string channel,
                                                   IConversationPort& conversation,
                                                   runtime::FlagWatcher& flags) {
  return std::make_shared<requestManager>(abort, std::move(channel), conversation, flags);
}

namespace {

struct ChannelTable {
  Mutex lock;
  std::map<std::string, std::shared_ptr<IRequestManager>, std::less<>> managers GUARDED_BY(lock);
};

ChannelTable& Channels() {
  static ChannelTable* table = new ChannelTable();  // never destroyed: askers may outlive main
  return *table;
}

// The channel's manager; null, logged, when it has none.
std::shared_ptr<IRequestManager> ManagerOf(std::string_view channel) {
  std::shared_ptr<IRequestManager> manager;
  {
    ChannelTable& table = Channels();
    MutexLock guard(table.lock);
    if (const auto found = table.managers.find(channel); found != table.managers.end()) {
      manager = found->second;
    }
  }
  if (manager == nullptr) Log().Error("unknown channel: {}", channel);
  return manager;
}

}  // namespace

void AddChannel(std::string channel, std::shared_ptr<IRequestManager> manager) {
  ChannelTable& table = Channels();
  MutexLock guard(table.lock);
  table.managers.insert_or_assign(std::move(channel), std::move(manager));
}

Result<Answer> Request(std::string_view channel, const std::string& key, const Payload& payload,
                       Duration timeout) {
  const std::shared_ptr<IRequestManager> manager = ManagerOf(channel);
  if (manager == nullptr) return ErrUnknownChannel();
  return manager->Request(key, payload, timeout);
}

void Done(std::string_view channel, const std::string& key, Answer answer) {
  const std::shared_ptr<IRequestManager> manager = ManagerOf(channel);
  if (manager != nullptr) manager->Done(key, std::move(answer));
}

}  // namespace corvqxia::channel_manager
