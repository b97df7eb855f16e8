#include "lib/service/conversation_helper.h"

#include <fmt/chrono.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "lib/protocol/device.h"
#include "lib/protocol/message.h"
#include "lib/runtime/abort_signal.h"
#include "lib/runtime/thread_entry.h"
#include "lib/service/log.h"

namespace corvqxia::service {

bool SleepOrAbort(const Context& abort, Duration delay) { return abort.WaitFor(delay); }

ConversationHelper::ConversationHelper(websocket::conversation& conversation, SleepFunc sleep)
    : conversation_(conversation), sleep_(std::move(sleep)) {}

Duration ConversationHelper::BackoffDelay() const {
  // 2^4 - 1 already exceeds the longest delay; stopping there keeps the shift small.
  const int exponent = std::min(failCount, 4);
  return std::chrono::seconds(std::min((1 << exponent) - 1, kMaxBackoffSeconds));
}

Error ConversationHelper::ResetConnectionWithBackoff(
    const Context& abort, const device_uuid::DeviceSignature& signature) {
  const Duration delay = BackoffDelay();
  Log().Info("sleep {}", std::chrono::duration_cast<std::chrono::seconds>(delay));
  if (sleep_(abort, delay)) return {};

  Result<websocket::ConnectionInfo> info = websocket::collectConnectionInfo();
  if (!info.ok()) {
    Log().Error("collectConnectionInfo failed: {}", info.error());
    return info.error();
  }
  Log().Info("connect to server '{}'", info->domain);
  if (abort.Cancelled()) return {};

  MutexLock hold(lock);
  // The opening runs on a worker of its own so that the abort ends the wait at once; the abort
  // also cancels the opening, so the worker ends promptly and is joined below.
  Signal finished;
  Error result;
  std::shared_ptr<websocket::ConnectionInterface> opened;
  std::thread opener = runtime::StartThread(
      "websocket dial",
      [&] {
        websocket::DialOptions options;
        options.cancel = abort.token();
        Result<std::shared_ptr<websocket::ConnectionInterface>> connection =
            websocket::GetConnection(signature.BiosUuid, info->tenant, info->domain,
                                     crypto::AsText(info->private_key), options);
        if (connection.ok()) {
          opened = std::move(*connection);
        } else {
          result = connection.error();
        }
        finished.Fire();
      },
      [&](const Error& error) {
        result = error;
        finished.Fire();
      });
  WaitForAnyStop({finished.token(), abort.token()}, kNoLimit);
  opener.join();
  if (opened) conn = opened;
  if (abort.Cancelled()) return {};
  if (result) {
    Log().Warning("create connection failed: {}", result);
    return result;
  }
  Log().Info("connect to server '{}' success", info->domain);
  conversation_.Reset(abort);
  conversation_.SetConn(conn);
  return {};
}

void ConversationHelper::Close() {
  MutexLock hold(lock);
  if (conn) conn->Close();
}

namespace {

template <typename Record>
Error askCloud(channel_manager::IConversationPort& conversation, std::string_view channel) {
  if (Error error = conversation.BufferResponse(channel, Record{})) {
    Log().Error("Failed to BufferResponse {}", error);
    return error;
  }
  return {};
}

}  // namespace

Error getMasterKey(channel_manager::IConversationPort& conversation) {
  return askCloud<protocol::GetDeviceMetaKey>(conversation, protocol::channel::kDeviceMetaKey);
}

Error updateDeviceStatus(channel_manager::IConversationPort& conversation) {
  return askCloud<protocol::GetDeviceStatus>(conversation, protocol::channel::kDeviceStatus);
}

}  // namespace corvqxia::service
