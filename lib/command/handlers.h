#pragma once

// The handlers of the five command channels. The list and download answers go to the waiting
// request; start, stop and change messages are each worked on a worker of their own, so that a
// long scheduler operation never holds up the conversation's reader.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/channel_manager/conversation_port.h"
#include "lib/channel_manager/request_manager.h"
#include "lib/command/command_manager.h"
#include "lib/runtime/worker_group.h"
#include "lib/websocket/message_route.h"

namespace corvqxia::command {

// What the start, stop and change handlers work with; everything must outlive them.
struct CommandHandlerEnv {
  std::shared_ptr<ICommandManager> Manager;
  // Runs the work of each message.
  WorkerGroup& workers;
  // Where the answer to a start message goes.
  channel_manager::IConversationPort& conversation;
  std::function<std::string()> deviceStatus;
};

// "commandList": the cloud's list of commands, for the request with the empty ID.
class ListHandler : public websocket::MessageHandlerInterface {
 public:
  explicit ListHandler(std::shared_ptr<channel_manager::IRequestManager> requests)
      : requests_(std::move(requests)) {}
  void Handle(std::string_view data) override;

 private:
  const std::shared_ptr<channel_manager::IRequestManager> requests_;
};

// "commandDownload": one command with its content, for the request with its ID.
class DownloadHandler : public websocket::MessageHandlerInterface {
 public:
  explicit DownloadHandler(std::shared_ptr<channel_manager::IRequestManager> requests)
      : requests_(std::move(requests)) {}
  void Handle(std::string_view data) override;

 private:
  const std::shared_ptr<channel_manager::IRequestManager> requests_;
};

// "commandStart": queues the job on an approved device and answers whether it was queued.
class StartHandler : public websocket::MessageHandlerInterface {
 public:
  explicit StartHandler(CommandHandlerEnv env) : env_(std::move(env)) {}
  void Handle(std::string_view data) override;

 private:
  const CommandHandlerEnv env_;
};

// "commandStop": stops the command's jobs.
class StopHandler : public websocket::MessageHandlerInterface {
 public:
  explicit StopHandler(CommandHandlerEnv env) : env_(std::move(env)) {}
  void Handle(std::string_view data) override;

 private:
  const CommandHandlerEnv env_;
};

// "commandChangedEvent": applies changed and deleted commands.
class ChangeHandler : public websocket::MessageHandlerInterface {
 public:
  explicit ChangeHandler(CommandHandlerEnv env) : env_(std::move(env)) {}
  void Handle(std::string_view data) override;

 private:
  const CommandHandlerEnv env_;
};

}  // namespace corvqxia::command
