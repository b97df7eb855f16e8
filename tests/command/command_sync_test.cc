#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "lib/channel_manager/conversation_port.h"
#include "lib/command/command_manager.h"
#include "lib/command/handlers.h"
#include "lib/ipc/handler/user_signin.h"
#include "lib/protocol/codec.h"
#include "lib/runtime/worker_group.h"
#include "lib/websocket/conversation.h"
#include "tests/command/command_fakes.h"
#include "tests/support/fake_connection.h"
#include "tests/support/fake_conversation.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::command {
namespace {

using namespace std::chrono_literals;
using testing::Command;
using testing::Results;

db::CommandResultCtx Finished(int n) {
  return db::CommandResultCtx{.JobID = "job-" + std::to_string(n),
                              .CommandID = "c1",
                              .ContentVersion = "v1",
                              .Timeout = 30,
                              .RunAs = "system",
                              .TriggerBy = "cloud",
                              .StartTime = db::Time(1'700'000'000'123ms),
                              .EndTime = db::Time(1'700'000'001s),
                              .Status = "success",
                              .ExitCode = 0,
                              .Log = "out"};
}

class CommandSyncTest : public ::testing::Test {
 protected:
  void SetUp() override { flags_.Set({runtime::kConversationOnlineFlag}); }

  void Store(const std::vector<db::CommandCtx>& commands) {
    ASSERT_FALSE(store_->InsertCommands(commands));
  }
  std::vector<db::CommandCtx> Stored() {
    std::vector<db::CommandCtx> commands;
    EXPECT_FALSE(store_->ListCommands(commands));
    std::sort(commands.begin(), commands.end(),
              [](const auto& a, const auto& b) { return a.ID < b.ID; });
    return commands;
  }
  // Answers each request the agent sends with `answer` (channel and data of the sent message).
  void AnswerWith(std::function<void(const std::string& channel, const std::string& data)> answer) {
    conversation_.on_buffer = [this, answer = std::move(answer)] {
      const std::string sent = conversation_.Sent().back();
      const std::size_t space = sent.find(' ');
      answer(sent.substr(0, space), sent.substr(space + 1));
    };
  }
  std::size_t SentOn(const std::string& channel) {
    std::size_t count = 0;
    for (const std::string& sent : conversation_.Sent()) count += sent.starts_with(channel + " ");
    return count;
  }
  CommandHandlerEnv HandlerEnv() {
    return CommandHandlerEnv{.Manager = manager_,
                             .workers = workers_,
                             .conversation = conversation_,
                             .deviceStatus = [this] { return status_; }};
  }

  corvqxia::testing::TempMachineRoot root_;
  corvqxia::testing::LogCapture log_{root_};
  corvqxia::testing::TempFolder folder_{"command-sync"};
  std::shared_ptr<db::CommandDB> store_ = testing::NewStore(folder_);
  std::shared_ptr<testing::FakeRunnerFactory> runners_ =
      std::make_shared<testing::FakeRunnerFactory>();
  testing::ManualClock clock_;
  Context abort_;
  corvqxia::testing::FakeConversation conversation_;
  runtime::FlagWatcher flags_;
  std::string status_ = "approved";
  std::shared_ptr<CommandManager> manager_ = std::make_shared<CommandManager>(
      CommandEnv{.store = store_,
                 .runners = runners_,
                 .bootTime = []() -> Result<std::uint64_t> { return 1000; },
                 .conversation = conversation_,
                 .flags = flags_,
                 .clock = clock_,
                 .queueWait = 1ms},
      kQueueCapacity, abort_);
  ListHandler list_{manager_->GetListHandler()};
  DownloadHandler download_{manager_->GetDownloadHandler()};
  WorkerGroup workers_;
};

TEST_F(CommandSyncTest, ResultsGoUpInBatchesOfAHundredAndLeaveTheStoreOnceWritten) {
  std::vector<db::CommandResultCtx> results;
  for (int n = 0; n < 250; ++n) results.push_back(Finished(n));
  ASSERT_FALSE(store_->InsertCommandResults(results));
  for (const auto& [sent, left] : {std::pair{100u, 150u}, {200u, 50u}, {250u, 0u}}) {
    EXPECT_FALSE(manager_->UploadResults());
    EXPECT_EQ(SentOn("commandFinish"), sent);
    EXPECT_EQ(Results(*store_).size(), left);
  }
  EXPECT_FALSE(manager_->UploadResults());
  EXPECT_EQ(SentOn("commandFinish"), 250u);
  EXPECT_EQ(conversation_.Sent().front(),
            "commandFinish {\"jobID\":\"job-0\",\"commandID\":\"c1\",\"contentVersion\":\"v1\","
            "\"timeout\":30,\"triggerBy\":\"cloud\",\"runAs\":\"system\",\"exitCode\":0,"
            "\"status\":\"success\",\"startTime\":1700000000123,\"endTime\":1700000001000,"
            "\"log\":\"out\"}");
}

TEST_F(CommandSyncTest, UnfinishedResultsStayAndAZeroTimeGoesUpAsTheCloudsZero) {
  db::CommandResultCtx stopped = Finished(1);
  stopped.Status = "stopped";
  stopped.StartTime = db::Time{};
  db::CommandResultCtx running = Finished(2);
  running.Status = "running";
  ASSERT_FALSE(store_->InsertCommandResults(std::vector{stopped, running}));
  EXPECT_FALSE(manager_->UploadResults());
  ASSERT_EQ(SentOn("commandFinish"), 1u);
  EXPECT_NE(conversation_.Sent()[0].find("\"startTime\":-62135596800000,"), std::string::npos);
  EXPECT_EQ(Results(*store_).count("job-2"), 1u);
}

TEST_F(CommandSyncTest, ADroppedResultStaysStoredAndGoesUpLater) {
  ASSERT_FALSE(store_->InsertCommandResults(std::vector{Finished(1), Finished(2)}));
  for (const Error& drop :
       {channel_manager::ErrConversationEnded(), channel_manager::ErrWebsocketTimeout()}) {
    conversation_.result = drop;
    EXPECT_TRUE(manager_->UploadResults().Is(drop));
    EXPECT_EQ(Results(*store_).size(), 2u);
  }
  EXPECT_TRUE(log_.Logged("error", "upload command result failed: conversation ended"));
  conversation_.result = Error();
  EXPECT_FALSE(manager_->UploadResults());
  EXPECT_TRUE(Results(*store_).empty());
}

// With the conversation itself: the write of a result fails (the connection broke after it was
// queued), so the result stays stored, and the next connection takes it to the cloud.
TEST_F(CommandSyncTest, AResultWhoseWriteFailedStaysStoredAndGoesUpOnTheNextConnection) {
  constexpr Duration kPatience = 10s;
  websocket::conversation conversation(abort_);
  CommandManager manager(CommandEnv{.store = store_,
                                    .runners = runners_,
                                    .bootTime = []() -> Result<std::uint64_t> { return 1000; },
                                    .conversation = conversation,
                                    .flags = flags_,
                                    .clock = clock_},
                         kQueueCapacity, abort_);
  ASSERT_FALSE(store_->InsertCommandResults(std::vector{Finished(1)}));
  const Error broken = Error::New("websocket write: broken pipe");

  auto first = std::make_shared<corvqxia::testing::FakeConnection>();
  first->FailWrites(broken);
  conversation.SetConn(first);
  auto run = std::async(std::launch::async, [&] { conversation.Run(); });
  EXPECT_EQ(manager.UploadResults(), broken);
  // The failed write ended the conversation.
  ASSERT_EQ(run.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(Results(*store_).count("job-1"), 1u);
  EXPECT_TRUE(log_.Logged("error", "upload command result failed: websocket write: broken pipe"));

  auto second = std::make_shared<corvqxia::testing::FakeConnection>();
  conversation.Reset(abort_);
  conversation.SetConn(second);
  run = std::async(std::launch::async, [&] { conversation.Run(); });
  EXPECT_FALSE(manager.UploadResults());
  EXPECT_TRUE(Results(*store_).empty());
  conversation.Stop();
  ASSERT_EQ(run.wait_for(kPatience), std::future_status::ready);
  const std::vector<websocket::WsMessage> written = second->Written();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_NE(written[0].data.find(R"("channel":"commandFinish","data":{"jobID":"job-1",)"),
            std::string::npos)
      << written[0].data;
}

TEST_F(CommandSyncTest, FullSyncDeletesChangesInPlaceAndQueuesDownloads) {
  db::CommandCtx changed = Command("b");
  Store({Command("a"), changed, Command("c")});
  ASSERT_TRUE(manager_->EnqueueCommand("job-c", "c", "v1", "cloud"));
  AnswerWith([this](const std::string& channel, const std::string&) {
    if (channel != "commandList") return;
    list_.Handle(
        R"([{"commandID":"a","contentVersion":"v1","trigger":"","runOn":"","timeout":30},)"
        R"({"commandID":"b","contentVersion":"v1","trigger":"signin","runOn":"eventTrigger","timeout":60},)"
        R"({"commandID":"d","contentVersion":"v1","timeout":5},)"
        R"({"commandID":"d","contentVersion":"v2","timeout":5}])");
  });
  EXPECT_TRUE(manager_->SyncCommands(abort_, 0s));
  changed.Timeout = 60;
  changed.RunOn = "eventTrigger";
  changed.Trigger = "signin";
  EXPECT_EQ(Stored(), (std::vector{Command("a"), changed}));
  EXPECT_EQ(Results(*store_)["job-c"].Status, "stopped");

  // Only "d" waits for download, once.
  AnswerWith([this](const std::string& channel, const std::string& data) {
    if (channel != "commandDownload") return;
    EXPECT_EQ(data, R"({"commandID":"d"})");
    download_.Handle(
        R"({"success":true,"commandID":"d","contentVersion":"v2","timeout":5,"logSizeLimit":10,)"
        R"("trigger":"","runOn":"","runAs":"me","type":"batch","content":"ZWNobw=="})");
  });
  EXPECT_FALSE(manager_->DownloadCommand(abort_));
  EXPECT_EQ(Stored().back(), (db::CommandCtx{.ID = "d",
                                             .ContentVersion = "v2",
                                             .Timeout = 5,
                                             .RunAs = "me",
                                             .ScriptType = "batch",
                                             .RunOn = "",
                                             .Trigger = "",
                                             .LogSizeLimit = 10,
                                             .Content = "ZWNobw=="}));
  EXPECT_EQ(manager_->DownloadCommand(abort_).Message(), "no command found");
  EXPECT_EQ(SentOn("commandDownload"), 1u);
}

TEST_F(CommandSyncTest, AListEqualToTheStoreChangesNothing) {
  Store({Command("a")});
  AnswerWith([this](const std::string&, const std::string&) {
    list_.Handle(R"([{"commandID":"a","contentVersion":"v1","timeout":30}])");
  });
  EXPECT_TRUE(manager_->SyncCommands(abort_, 0s));
  EXPECT_EQ(Stored(), std::vector{Command("a")});
  // Nothing was listed for download: the wait for one ends only with the context.
  Context ended;
  ended.Cancel();
  EXPECT_TRUE(manager_->DownloadCommand(ended).Is(ErrAborted()));
  EXPECT_EQ(SentOn("commandDownload"), 0u);
}

TEST_F(CommandSyncTest, OfflineSyncGivesUpAfterItsWait) {
  flags_.Unset({runtime::kConversationOnlineFlag});
  EXPECT_FALSE(manager_->SyncCommands(abort_, 0s));
  EXPECT_TRUE(conversation_.Sent().empty());
}

TEST_F(CommandSyncTest, ChangeEventKeepsUnlistedCommandsAndQueuesADownloadOnce) {
  Store({Command("a"), Command("b")});
  StartHandler start{HandlerEnv()};
  ChangeHandler change{HandlerEnv()};
  for (int i = 0; i < 2; ++i) {
    change.Handle(R"({"commands":[{"commandID":"a","contentVersion":"v2","timeout":30}],)"
                  R"("Deleted":[{"commandID":"x"}]})");
    workers_.Wait();
  }
  EXPECT_EQ(Stored(), (std::vector{Command("a"), Command("b")}));
  change.Handle(R"({"commands":null,"Deleted":[{"commandID":"b"}]})");
  workers_.Wait();
  EXPECT_EQ(Stored(), std::vector{Command("a")});

  AnswerWith([this](const std::string& channel, const std::string&) {
    if (channel == "commandDownload") {
      download_.Handle(R"({"success":false,"commandID":"a"})");
    }
  });
  EXPECT_FALSE(manager_->DownloadCommand(abort_));
  EXPECT_TRUE(log_.Logged("info", "download command failed, id=a"));
  EXPECT_EQ(manager_->DownloadCommand(abort_).Message(), "no command found");
  EXPECT_EQ(SentOn("commandDownload"), 1u);
}

TEST_F(CommandSyncTest, FailedDownloadGoesBackToTheEndOfTheList) {
  ChangeHandler change{HandlerEnv()};
  change.Handle(R"({"commands":[{"commandID":"x","contentVersion":"v1"},)"
                R"({"commandID":"y","contentVersion":"v1"}]})");
  workers_.Wait();
  conversation_.result = Error::New("encoding failed");
  EXPECT_TRUE(manager_->DownloadCommand(abort_));
  conversation_.result = Error();
  EXPECT_EQ(conversation_.Sent()[0], R"(commandDownload {"commandID":"x"})");
  EXPECT_TRUE(log_.Logged("warning", "download commands failed, id=x, internal error"));
  AnswerWith([this](const std::string&, const std::string& data) {
    const std::string id = data.substr(data.find(':') + 2, 1);
    download_.Handle(R"({"success":true,"type":"batch","commandID":")" + id + "\"}");
  });
  EXPECT_FALSE(manager_->DownloadCommand(abort_));
  EXPECT_FALSE(manager_->DownloadCommand(abort_));
  const std::vector<std::string> sent = conversation_.Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1], R"(commandDownload {"commandID":"y"})");
  EXPECT_EQ(sent[2], R"(commandDownload {"commandID":"x"})");
}

TEST_F(CommandSyncTest, StartIsAnsweredOnAnApprovedDeviceOnly) {
  Store({Command("c1")});
  StartHandler start{HandlerEnv()};
  const std::string message =
      R"({"jobID":"j1","commandID":"c1","contentVersion":"v1","triggerBy":"manual"})";
  status_ = "staged";
  start.Handle(message);
  workers_.Wait();
  EXPECT_TRUE(conversation_.Sent().empty());
  EXPECT_TRUE(log_.Logged("info",
                          "device not approved, ignore command: {JobID:j1 CommandID:c1 "
                          "ContentVersion:v1 TriggerBy:manual}"));
  EXPECT_TRUE(Results(*store_).empty());

  status_ = "approved";
  start.Handle(message);
  workers_.Wait();
  start.Handle(R"({"jobID":"j2","commandID":"gone"})");
  workers_.Wait();
  EXPECT_EQ(conversation_.Sent(),
            (std::vector<std::string>{
                R"(commandStart {"success":true,"jobID":"j1","commandID":"c1"})",
                R"(commandStart {"success":false,"jobID":"j2","commandID":"gone"})"}));
  EXPECT_EQ(Results(*store_)["j1"].TriggerBy, "manual");
}

TEST_F(CommandSyncTest, StopHandlerStopsTheCommandsWaitingJobs) {
  Store({Command("c1")});
  ASSERT_TRUE(manager_->EnqueueCommand("j1", "c1", "v1", "cloud"));
  StopHandler stop{HandlerEnv()};
  stop.Handle(R"({"commandID":"c1"})");
  workers_.Wait();
  EXPECT_EQ(Results(*store_)["j1"].Status, "stopped");
}

TEST_F(CommandSyncTest, MalformedMessagesAreLoggedAndIgnored) {
  Store({Command("c1")});
  StartHandler start{HandlerEnv()};
  StopHandler stop{HandlerEnv()};
  ChangeHandler change{HandlerEnv()};
  const struct {
    websocket::MessageHandlerInterface& handler;
    const char* data;
    const char* logged;
  } cases[] = {
      {list_, R"({"commandID":"a"})", "failed to parse message: "},
      {list_, "[{\"timeout\":\"ten\"}]", "failed to parse message: "},
      {download_, "not json", "failed to parse message: "},
      {start, R"({"jobID":5})", "fail to parse message: "},
      {stop, "[]", "fail to parse message: "},
      {change, R"({"commands":{}})", "fail to parse message: "},
  };
  for (const auto& c : cases) {
    c.handler.Handle(c.data);
    workers_.Wait();
    EXPECT_NE(log_.Log().find(std::string("msg=\"") + c.logged), std::string::npos) << c.data;
  }
  EXPECT_TRUE(conversation_.Sent().empty());
  EXPECT_EQ(Stored(), std::vector{Command("c1")});
}

TEST_F(CommandSyncTest, SignInReportQueuesSignInCommandsOnAnApprovedDeviceOnly) {
  Store({Command("s1", "eventTrigger", "signin"), Command("b1", "eventTrigger", "bootup")});
  ipc::UserSignInHandler signIn(manager_, [this] { return status_; });
  const struct {
    const char* status;
    const char* request;
    std::size_t jobs;
    const char* level;
    const char* logged;
  } cases[] = {
      {"staged", R"({"domain":"D","username":"alice"})", 0, "info",
       "device not approved, ignore checking user signin command"},
      {"approved", R"({"domain":"D","username":5})", 0, "error", ""},
      {"approved", R"({"domain":"D","username":"alice"})", 1, "info", "handle user signin"},
  };
  for (const auto& c : cases) {
    status_ = c.status;
    protocol::RawJson data{c.request};
    const ipc::Response response = signIn.Handle(data);
    EXPECT_FALSE(response.Success) << c.request;
    EXPECT_EQ(response.Data.bytes, "") << c.request;
    EXPECT_EQ(Results(*store_).size(), c.jobs) << c.request;
    if (*c.logged) {
      EXPECT_TRUE(log_.Logged(c.level, c.logged)) << c.request;
    }
  }
  EXPECT_NE(log_.Log().find("msg=\"fail to parse request ("), std::string::npos);
  EXPECT_EQ(Results(*store_).begin()->second.CommandID, "s1");
}

}  // namespace
}  // namespace corvqxia::command
