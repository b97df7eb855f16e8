#pragma once

// Questions to the identity cloud whose answer the asker waits for. The asker sends through a
// request manager and sleeps; the handler of the answer's channel, on the conversation's
// dispatcher, hands the answer to Done with the key it carries (a user id, a command id, or
// empty); every asker waiting on that key wakes with it.
//
// An answer is any record, held by an Answer. The asker gets its record back with As<T>() of the
// type that the channel's handler passes to Done, for example
//   Result<Answer> answer = Request(channel::kTenantPasswordPolicy, "", policy, limit);
//   if (answer.ok()) {
//     const auto* message = answer->As<protocol::TenantPasswordPolicyMessage>();
//     ...
//   }
// (a null pointer means the handler passed another type).

#include <any>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/channel_manager/conversation_port.h"
#include "lib/protocol/codec.h"
#include "lib/runtime/flag_watcher.h"
#include "lib/utils/duration.h"
#include "lib/utils/error.h"
#include "lib/utils/mutex.h"
#include "lib/utils/signal.h"
#include "lib/utils/thread_annotations.h"

namespace corvqxia::channel_manager {

// Any record, copied from the one given to Done; empty until answered.
class Answer {
 public:
  Answer() = default;
  template <protocol::JsonDecodable T>
  Answer(T record)  // NOLINT(google-explicit-constructor): any record converts
      : record_(std::move(record)) {}

  bool has_value() const { return record_.has_value(); }

  // The record when it is a T; null otherwise.
  template <typename T>
  const T* As() const {
    return std::any_cast<T>(&record_);
  }

 private:
  std::any record_;
};

// The errors a Request returns; one shared instance each, compared with Error::Is. It also
// returns ErrAborted() (conversation_port.h) when the conversation ended or the service stops.
const Error& ErrUnknownChannel();  // "unknown channel": the channel has no manager
const Error& ErrInternalError();   // "internal error": the question could not be queued
const Error& ErrRequestTimeout();  // "request timeout": offline, slot full, or no answer in time

class IRequestManager {
 public:
  virtual ~IRequestManager() = default;

  // Sends `payload` and waits at most `timeout` (negative: no limit) for the answer with `key`.
  virtual Result<Answer> Request(const std::string& key, const Payload& payload,
                                 Duration timeout) = 0;

  // Hands `answer` to every asker waiting on `key`; never waits. An answer nobody waits for is
  // dropped.
  virtual void Done(const std::string& key, Answer answer) = 0;
};

// One pending question. `ctx` and `done` are written by Done under the manager's lock.
struct request {
  std::string id;  // the key
  Answer ctx;      // the answer; empty until answered
  Signal done;     // fired once answered
};

class requestManager : public IRequestManager {
 public:
  // Sends on `channel` through `conversation`, which must outlive the manager. A Request made
  // while `flags` says the conversation is offline fails at once; `abortCtx` ends every wait.
  requestManager(Context abortCtx, std::string channel, IConversationPort& conversation,
                 runtime::FlagWatcher& flags);

  Result<Answer> Request(const std::string& key, const Payload& payload, Duration timeout) override
      EXCLUDES(lock);
  void Done(const std::string& key, Answer answer) override EXCLUDES(lock);

  // How many questions are pending, answered or not waited for any more.
  std::size_t Pending() const EXCLUDES(lock);

 private:
  std::shared_ptr<request> newRequest(const std::string& key) EXCLUDES(lock);
  void removeRequest(const std::shared_ptr<request>& pending) EXCLUDES(lock);
  // The answer of a request whose `done` has fired.
  Answer answerOf(const request& answered) const EXCLUDES(lock);

  mutable Mutex lock;
  const Context abortCtx;
  const std::string channel;
  std::vector<std::shared_ptr<request>> requests GUARDED_BY(lock);

  IConversationPort& conversation_;
  runtime::FlagWatcher& flags_;
};

// A manager for `channel` that obeys `abort` (the process-wide abort signal for every manager
// of the agent) and sends through `conversation`.
std::shared_ptr<IRequestManager> NewRequestManager(const Context& abort, std::string channel,
                                                   IConversationPort& conversation,
                                                   runtime::FlagWatcher& flags = runtime::Flags());

// The process-wide channel table. Filled before the first connection, read afterwards; a second
// manager for a channel replaces the first.
void AddChannel(std::string channel, std::shared_ptr<IRequestManager> manager);

// The Request of the channel's manager; ErrUnknownChannel() when the channel has none.
Result<Answer> Request(std::string_view channel, const std::string& key, const Payload& payload,
                       Duration timeout);

// The Done of the channel's manager; with no manager the answer is dropped.
void Done(std::string_view channel, const std::string& key, Answer answer);

}  // namespace corvqxia::channel_manager
