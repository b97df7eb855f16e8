#include "lib/command/command_manager.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/command/command_fakes.h"
#include "tests/support/fake_conversation.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::command {
namespace {

using namespace std::chrono_literals;
using testing::Command;
using testing::Results;

constexpr Duration kPatience = 20s;

class CommandManagerTest : public ::testing::Test {
 protected:
  std::unique_ptr<CommandManager> NewManager(std::size_t capacity = kQueueCapacity) {
    return std::make_unique<CommandManager>(
        CommandEnv{.store = store_,
                   .runners = runners_,
                   .bootTime = [this]() -> Result<std::uint64_t> {
                     if (bootTimeFails_) return Error::New("no boot time");
                     return bootTime_.load();
                   },
                   .conversation = conversation_,
                   .flags = flags_,
                   .clock = clock_,
                   .queueWait = 1ms},
        capacity, abort_);
  }
  void Store(const std::vector<db::CommandCtx>& commands) {
    ASSERT_FALSE(store_->InsertCommands(commands));
  }
  db::CommandResultCtx Record(const std::string& jobID) { return Results(*store_)[jobID]; }

  corvqxia::testing::TempMachineRoot root_;
  corvqxia::testing::LogCapture log_{root_};
  corvqxia::testing::TempFolder folder_{"command-manager"};
  std::shared_ptr<db::CommandDB> store_ = testing::NewStore(folder_);
  std::shared_ptr<testing::FakeRunnerFactory> runners_ =
      std::make_shared<testing::FakeRunnerFactory>();
  testing::ManualClock clock_;
  std::atomic<std::uint64_t> bootTime_{1000};
  std::atomic<bool> bootTimeFails_{false};
  Context abort_;
  corvqxia::testing::FakeConversation conversation_;
  runtime::FlagWatcher flags_;
  std::unique_ptr<CommandManager> manager_ = NewManager();
};

TEST_F(CommandManagerTest, JobGoesThroughWaitingRunningAndItsFinalStatus) {
  Store({Command("c1")});
  ASSERT_TRUE(manager_->EnqueueCommand("j1", "c1", "v1", "cloud"));
  const db::CommandResultCtx waiting = Record("j1");
  EXPECT_EQ(waiting.Status, "waiting");
  EXPECT_EQ(waiting.StartTime, db::Time{});
  EXPECT_EQ(waiting.ExitCode, -1);
  EXPECT_EQ(waiting.TriggerBy, "cloud");
  EXPECT_EQ(waiting.RunAs, "system");

  db::CommandResultCtx running;
  runners_->run = [&](Duration timeout, const Context&, const std::string& content) {
    running = Record("j1");
    EXPECT_EQ(timeout, 30s);
    EXPECT_EQ(content, "ZWNobyBoaQ==");
    clock_.Set(1'700'000'007);
    return RunResult{"hi\n", 3, Error()};
  };
  EXPECT_TRUE(manager_->RunCommand());
  EXPECT_EQ(running.Status, "running");
  EXPECT_EQ(running.StartTime, db::Time(1'700'000'000s));
  EXPECT_EQ(running.EndTime, db::Time{});
  EXPECT_EQ(runners_->logSizeLimit, 4096);

  const db::CommandResultCtx done = Record("j1");
  EXPECT_EQ(done.Status, "success");
  EXPECT_EQ(done.ExitCode, 3);
  EXPECT_EQ(done.Log, "hi\n");
  EXPECT_EQ(done.StartTime, db::Time(1'700'000'000s));
  EXPECT_EQ(done.EndTime, db::Time(1'700'000'007s));
  EXPECT_EQ(done.ContentVersion, "v1");
  EXPECT_EQ(done.Timeout, 30);
  EXPECT_TRUE(log_.Logged("info", "job j1 from command c1 done, status=success"));
}

TEST_F(CommandManagerTest, RunOutcomeGivesTheFinalStatus) {
  Store({Command("c1")});
  const struct {
    Error error;
    const char* status;
  } cases[] = {
      {Error(), "success"},
      {ErrAborted(), "stopped"},
      {ErrCommandTimeout(), "timeout"},
      {Error::New("prepare command failed: bad"), "failed"},
  };
  for (const auto& c : cases) {
    runners_->run = [&](Duration, const Context&, const std::string&) {
      return RunResult{"out", -1, c.error};
    };
    ASSERT_TRUE(manager_->EnqueueCommand(c.status, "c1", "v1", "cloud"));
    EXPECT_TRUE(manager_->RunCommand());
    EXPECT_EQ(Record(c.status).Status, c.status);
    EXPECT_EQ(Record(c.status).Log, "out");
  }
}

TEST_F(CommandManagerTest, CommandTimeoutIsCappedSoItCannotOverflow) {
  db::CommandCtx huge = Command("c1");
  huge.Timeout = std::numeric_limits<std::int64_t>::max();
  Store({huge});
  Duration given{};
  runners_->run = [&](Duration timeout, const Context&, const std::string&) {
    given = timeout;
    return RunResult{"", 0, Error()};
  };
  ASSERT_TRUE(manager_->EnqueueCommand("j1", "c1", "v1", "cloud"));
  EXPECT_TRUE(manager_->RunCommand());
  EXPECT_EQ(given, std::chrono::seconds(kMaxTimeoutSeconds));
}

TEST_F(CommandManagerTest, JobsRunOneAtATimeInTheirOrder) {
  Store({Command("c1"), Command("c2")});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::string> order;
  std::atomic<int> active{0};
  std::atomic<int> mostActive{0};
  Signal firstRunning;
  runners_->run = [&](Duration, const Context&, const std::string&) {
    mostActive = std::max(mostActive.load(), ++active);
    firstRunning.Fire();
    released.wait();
    --active;
    return RunResult{"", 0, Error()};
  };
  ASSERT_TRUE(manager_->EnqueueCommand("j1", "c1", "v1", "cloud"));
  ASSERT_TRUE(manager_->EnqueueCommand("j2", "c2", "v1", "cloud"));
  std::thread worker([&] { RunCommandWorker(*manager_, 0s); });
  ASSERT_TRUE(firstRunning.WaitFor(kPatience));
  EXPECT_EQ(Record("j1").Status, "running");
  EXPECT_EQ(Record("j2").Status, "waiting");
  release.set_value();
  for (auto deadline = std::chrono::steady_clock::now() + kPatience;
       Record("j2").Status != "success" && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(1ms);
  }
  abort_.Cancel();
  worker.join();
  EXPECT_EQ(Record("j1").Status, "success");
  EXPECT_EQ(Record("j2").Status, "success");
  EXPECT_EQ(mostActive, 1);
}

TEST_F(CommandManagerTest, StopMarksWaitingJobStoppedAtOnceAndKillsTheRunningOne) {
  Store({Command("c1"), Command("c2")});
  Signal running;
  runners_->run = [&](Duration, const Context& job, const std::string&) {
    running.Fire();
    job.WaitFor(kNoLimit);
    return RunResult{"partial", -1, ErrAborted()};
  };
  ASSERT_TRUE(manager_->EnqueueCommand("j1", "c1", "v1", "cloud"));
  auto run = std::async(std::launch::async, [&] { return manager_->RunCommand(); });
  ASSERT_TRUE(running.WaitFor(kPatience));
  ASSERT_TRUE(manager_->EnqueueCommand("j2", "c1", "v1", "cloud"));
  ASSERT_TRUE(manager_->EnqueueCommand("j3", "c2", "v1", "cloud"));

  manager_->StopCommand("c1");
  EXPECT_TRUE(run.get());
  EXPECT_EQ(Record("j1").Status, "stopped");
  EXPECT_EQ(Record("j1").Log, "partial");
  EXPECT_EQ(Record("j2").Status, "stopped");
  EXPECT_EQ(Record("j2").EndTime, db::Time(1'700'000'000s));
  EXPECT_EQ(Record("j3").Status, "waiting");
  EXPECT_TRUE(log_.Logged("info", "command c1 stopped"));

  // The other command's job still runs.
  runners_->run = [](Duration, const Context&, const std::string&) {
    return RunResult{"", 0, Error()};
  };
  EXPECT_TRUE(manager_->RunCommand());
  EXPECT_EQ(Record("j3").Status, "success");
}

TEST_F(CommandManagerTest, StopOfACommandWithoutJobsChangesNothing) {
  Store({Command("c1")});
  ASSERT_TRUE(manager_->EnqueueCommand("j1", "c1", "v1", "cloud"));
  manager_->StopCommand("c9");
  EXPECT_TRUE(log_.Logged("info", "command c9 not running"));
  EXPECT_EQ(Record("j1").Status, "waiting");
  EXPECT_TRUE(manager_->RunCommand());
  EXPECT_EQ(Record("j1").Status, "success");
}

TEST_F(CommandManagerTest, FullQueueDropsTheNewJobAndKeepsItsRecordWaiting) {
  Store({Command("c1")});
  manager_ = NewManager(2);
  EXPECT_TRUE(manager_->EnqueueCommand("j1", "c1", "v1", "cloud"));
  EXPECT_TRUE(manager_->EnqueueCommand("j2", "c1", "v1", "cloud"));
  EXPECT_FALSE(manager_->EnqueueCommand("j3", "c1", "v1", "cloud"));
  EXPECT_TRUE(log_.Logged("error", "command dropped, job=j3 command=c1"));
  EXPECT_EQ(Record("j3").Status, "waiting");
  EXPECT_TRUE(manager_->RunCommand());
  EXPECT_TRUE(manager_->EnqueueCommand("j4", "c1", "v1", "cloud"));
}

// The cloud may send the same start twice: the job is queued and run once, and its stored
// record (a finished result not uploaded yet, or the waiting job) stays as it was.
TEST_F(CommandManagerTest, RepeatedStartOfAStoredJobIsRefused) {
  Store({Command("c1")});
  int runs = 0;
  runners_->run = [&](Duration, const Context&, const std::string&) {
    ++runs;
    return RunResult{"run " + std::to_string(runs), 0, Error()};
  };
  const struct {
    std::string jobID;
    bool runBeforeRepeat;
    const char* status;  // of the stored record when the start is repeated
  } cases[] = {{"waiting-job", false, "waiting"}, {"finished-job", true, "success"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jobID);
    runs = 0;
    ASSERT_TRUE(manager_->EnqueueCommand(c.jobID, "c1", "v1", "cloud"));
    if (c.runBeforeRepeat) {
      EXPECT_TRUE(manager_->RunCommand());
    }
    const db::CommandResultCtx before = Record(c.jobID);
    EXPECT_EQ(before.Status, c.status);

    EXPECT_FALSE(manager_->EnqueueCommand(c.jobID, "c1", "v1", "again"));
    EXPECT_TRUE(log_.Logged("warning",
                            "job " + c.jobID + " of command c1 already stored, not queued again"));
    EXPECT_EQ(Record(c.jobID), before);
    while (manager_->RunCommand()) {
    }
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(Record(c.jobID).Status, "success");
    EXPECT_EQ(Record(c.jobID).Log, "run 1");
    EXPECT_EQ(Record(c.jobID).TriggerBy, "cloud");
  }
}

TEST_F(CommandManagerTest, UnknownCommandIsNotQueued) {
  EXPECT_FALSE(manager_->EnqueueCommand("j1", "missing", "v1", "cloud"));
  EXPECT_TRUE(log_.Logged("warning", "command not found: missing"));
  EXPECT_TRUE(Results(*store_).empty());
}

TEST_F(CommandManagerTest, JobWhoseCommandWasDeletedIsSkipped) {
  Store({Command("c1")});
  ASSERT_TRUE(manager_->EnqueueCommand("j1", "c1", "v1", "cloud"));
  const std::vector<std::string> ids{"c1"};
  ASSERT_FALSE(store_->DeleteCommands(ids));
  bool ran = false;
  runners_->run = [&](Duration, const Context&, const std::string&) {
    ran = true;
    return RunResult{};
  };
  EXPECT_FALSE(manager_->RunCommand());
  EXPECT_FALSE(ran);
  EXPECT_TRUE(log_.Logged("warning", "command not found: c1"));
  EXPECT_EQ(Record("j1").Status, "waiting");
}

TEST_F(CommandManagerTest, UnknownScriptTypeLeavesTheJobRunningUntilTheNextStart) {
  db::CommandCtx python = Command("c1");
  python.ScriptType = "python";
  Store({python});
  ASSERT_TRUE(manager_->EnqueueCommand("j1", "c1", "v1", "cloud"));
  EXPECT_TRUE(manager_->RunCommand());
  EXPECT_TRUE(log_.Logged("error", "unable to get runner of type: python"));
  EXPECT_EQ(Record("j1").Status, "running");
  ASSERT_FALSE(store_->SetAbortedResultsStopped());
  EXPECT_EQ(Record("j1").Status, "stopped");
}

TEST_F(CommandManagerTest, SignInQueuesAJobWithItsOwnIdForEverySignInCommand) {
  Store({Command("s1", "eventTrigger", "signin"), Command("s2", "eventTrigger", "signin"),
         Command("b1", "eventTrigger", "bootup"), Command("o1", "once", "signin")});
  manager_->HandleUserSignIn("DOMAIN", "alice");
  manager_->HandleUserSignIn("DOMAIN", "bob");
  std::map<std::string, int> jobsPerCommand;
  std::set<std::string> jobIDs;
  for (const auto& [jobID, result] : Results(*store_)) {
    ++jobsPerCommand[result.CommandID];
    jobIDs.insert(jobID);
    EXPECT_EQ(result.TriggerBy, "signin");
    EXPECT_EQ(result.Status, "waiting");
    EXPECT_EQ(jobID.size(), 36u);
  }
  EXPECT_EQ(jobsPerCommand, (std::map<std::string, int>{{"s1", 2}, {"s2", 2}}));
  EXPECT_EQ(jobIDs.size(), 4u);
  EXPECT_TRUE(manager_->RunCommand());
}

TEST_F(CommandManagerTest, BootQueuesBootCommandsOncePerBoot) {
  Store({Command("b1", "eventTrigger", "bootup"), Command("s1", "eventTrigger", "signin")});
  ASSERT_FALSE(store_->SetConfig(db::kSystemUptimeKey, "1000"));
  EXPECT_FALSE(manager_->HandleSystemBootup());
  EXPECT_TRUE(log_.Logged("info", "not system bootup"));
  EXPECT_TRUE(Results(*store_).empty());

  bootTime_ = 2000;
  EXPECT_TRUE(manager_->HandleSystemBootup());
  EXPECT_FALSE(manager_->HandleSystemBootup());
  const auto results = Results(*store_);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results.begin()->second.CommandID, "b1");
  EXPECT_EQ(results.begin()->second.TriggerBy, "bootup");
  EXPECT_EQ(*store_->GetConfig(db::kSystemUptimeKey), "2000");
}

// The boot time is read as the clock less the time since the start: readings of one boot differ
// by a second now and then, or by a small correction of the clock, and are still that boot.
TEST_F(CommandManagerTest, BootTimesAFewSecondsApartAreTheSameBoot) {
  Store({Command("b1", "eventTrigger", "bootup")});
  struct Case {
    std::string stored;
    std::uint64_t current;
    bool newBoot;
  };
  const Case cases[] = {
      {"1000", 1001, false}, {"1000", 999, false}, {"1000", 1010, false}, {"1000", 990, false},
      {"1000", 1011, true},  {"1000", 989, true},  {"", 1000, true},      {"10x0", 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored + " then " + std::to_string(c.current));
    ASSERT_FALSE(store_->SetConfig(db::kSystemUptimeKey, c.stored));
    bootTime_ = c.current;
    const std::size_t jobs = Results(*store_).size();
    EXPECT_EQ(manager_->HandleSystemBootup(), c.newBoot);
    EXPECT_EQ(Results(*store_).size(), jobs + (c.newBoot ? 1 : 0));
    EXPECT_EQ(*store_->GetConfig(db::kSystemUptimeKey),
              c.newBoot ? std::to_string(c.current) : c.stored);
  }
}

TEST_F(CommandManagerTest, AnUnreadableBootTimeIsNoBoot) {
  Store({Command("b1", "eventTrigger", "bootup")});
  ASSERT_FALSE(store_->SetConfig(db::kSystemUptimeKey, "1000"));
  bootTimeFails_ = true;
  EXPECT_FALSE(manager_->HandleSystemBootup());
  EXPECT_TRUE(log_.Logged("error", "get uptime failed: no boot time"));
  EXPECT_TRUE(Results(*store_).empty());
  EXPECT_EQ(*store_->GetConfig(db::kSystemUptimeKey), "1000");
}

TEST_F(CommandManagerTest, RunnerWorkerStopsTheRunningJobWhenTheServiceStops) {
  Store({Command("c1")});
  Signal running;
  runners_->run = [&](Duration, const Context& job, const std::string&) {
    running.Fire();
    job.WaitFor(kNoLimit);
    return RunResult{"", -1, ErrAborted()};
  };
  ASSERT_TRUE(manager_->EnqueueCommand("j1", "c1", "v1", "cloud"));
  std::thread worker([&] { RunCommandWorker(*manager_, kPatience); });
  ASSERT_TRUE(running.WaitFor(kPatience));
  abort_.Cancel();
  // The worker notices the stop only between jobs: the job goes on until the test ends it.
  EXPECT_EQ(Record("j1").Status, "running");
  EXPECT_TRUE(manager_->Join().WaitFor(0s) == false);
  worker.join();
  EXPECT_EQ(Record("j1").Status, "stopped");
  EXPECT_TRUE(log_.Logged("info", "[command running thread] done"));
}

}  // namespace
}  // namespace corvqxia::command
