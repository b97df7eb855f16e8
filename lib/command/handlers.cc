#include "lib/command/handlers.h"

#include <utility>
#include <vector>

#include "lib/command/log.h"
#include "lib/protocol/command.h"
#include "lib/protocol/message.h"
#include "lib/runtime/device_status_store.h"

namespace corvqxia::command {

void ListHandler::Handle(std::string_view data) {
  std::vector<protocol::CommandListItem> items;
  if (Error error = DecodeJson(data, items)) {
    Log().Error("failed to parse message: {}", error);
    return;
  }
  requests_->Done("", std::move(items));
}

void DownloadHandler::Handle(std::string_view data) {
  protocol::CommandDownloadMessage message;
  if (Error error = DecodeJson(data, message)) {
    Log().Error("failed to parse message: {}", error);
    return;
  }
  const std::string id = message.CommandID;
  requests_->Done(id, std::move(message));
}

void StartHandler::Handle(std::string_view data) {
  protocol::CommandStart message;
  if (Error error = DecodeJson(data, message)) {
    Log().Error("fail to parse message: {}", error);
    return;
  }
  if (env_.deviceStatus() != runtime::kStatusApproved) {
    Log().Info(
        "device not approved, ignore command: {{JobID:{} CommandID:{} ContentVersion:{} "
        "TriggerBy:{}}}",
        message.JobID, message.CommandID, message.ContentVersion, message.TriggerBy);
    return;
  }
  env_.workers.Go("command start", [env = env_, message = std::move(message)] {
    const protocol::CommandStartMessage answer{
        .Success = env.Manager->EnqueueCommand(message.JobID, message.CommandID,
                                               message.ContentVersion, message.TriggerBy),
        .JobID = message.JobID,
        .CommandID = message.CommandID};
    (void)env.conversation.BufferResponse(protocol::channel::kCommandStart, answer);
  });
}

void StopHandler::Handle(std::string_view data) {
  protocol::CommandStop message;
  if (Error error = DecodeJson(data, message)) {
    Log().Error("fail to parse message: {}", error);
    return;
  }
  env_.workers.Go("command stop", [manager = env_.Manager, id = std::move(message.CommandID)] {
    manager->StopCommand(id);
  });
}

void ChangeHandler::Handle(std::string_view data) {
  protocol::CommandChange message;
  if (Error error = DecodeJson(data, message)) {
    Log().Error("fail to parse message: {}", error);
    return;
  }
  env_.workers.Go("command change", [manager = env_.Manager, message = std::move(message)] {
    manager->UpdateCommands(message.Commands.value_or(std::vector<protocol::CommandListItem>{}),
                            message.Deleted.value_or(std::vector<protocol::DeletedCommand>{}));
  });
}

}  // namespace corvqxia::command
