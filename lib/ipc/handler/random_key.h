#pragma once

// "get_random_key": the device's random key, opened from random.db with the master key. The key
// stays in memory only while at least one request for it is between Handle and AfterHandle: the
// first opens it, the last one's AfterHandle wipes it.

#include <cstdint>
#include <memory>
#include <optional>

#include "lib/crypto/protector.h"
#include "lib/ipc/handler/reply.h"
#include "lib/utils/mutex.h"
#include "lib/utils/thread_annotations.h"

namespace corvqxia::ipc {

// One instance per route table, shared by all its connections.
class GetRandomKeyHandler final : public IHandler {
 public:
  explicit GetRandomKeyHandler(ActionEnv env) : env_(std::move(env)) {}

  // {"key": the Base64 text of the random key}. Every call counts as a request in flight until
  // its AfterHandle.
  Response Handle(protocol::RawJson& data) override EXCLUDES(mux);
  void AfterHandle(const Response& response) override EXCLUDES(mux);

 private:
  // Opens the random key into randomKey, unless it is there already; the error reply when that
  // fails.
  std::optional<ErrorResult> getMasterEncryptedKey() REQUIRES(mux);

  const ActionEnv env_;
  Mutex mux;
  std::unique_ptr<crypto::Protector> randomKey GUARDED_BY(mux);
  std::uint32_t refCnt GUARDED_BY(mux) = 0;
};

}  // namespace corvqxia::ipc
