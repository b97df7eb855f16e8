#include "lib/db/command_db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/db/db_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/result_matchers.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::db {
namespace {

using namespace std::chrono_literals;

// An identifier that would change a statement written into its text.
constexpr char kHostileID[] = "x'); DROP TABLE command_table; --";

CommandCtx Command(const std::string& id, const std::string& version = "v1") {
  return CommandCtx{.ID = id,
                    .ContentVersion = version,
                    .Timeout = 30,
                    .RunAs = "system",
                    .ScriptType = "powershell",
                    .RunOn = "eventTrigger",
                    .Trigger = "signin",
                    .LogSizeLimit = 4096,
                    .Content = "ZWNobyBoaQ=="};
}

CommandResultCtx JobResult(const std::string& jobID, const std::string& status,
                           const std::string& commandID = "c1") {
  return CommandResultCtx{
      .JobID = jobID,
      .CommandID = commandID,
      .ContentVersion = "v1",
      .Timeout = 30,
      .RunAs = "system",
      .TriggerBy = "signin",
      .StartTime = Time(std::chrono::sys_days(std::chrono::year(2025) / 3 / 4) + 5h + 6789ns),
      .EndTime = Time(std::chrono::sys_days(std::chrono::year(2025) / 3 / 4) + 6h),
      .Status = status,
      .ExitCode = 3,
      .Log = std::string("out\0put\r\n\xff", 10)};
}

std::vector<std::string> JobIDs(const std::vector<CommandResultCtx>& results) {
  std::vector<std::string> ids;
  for (const CommandResultCtx& result : results) ids.push_back(result.JobID);
  std::sort(ids.begin(), ids.end());
  return ids;
}

class CommandDbTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }

  void Open() {
    Result<std::unique_ptr<CommandDB>> db = NewCommandDb(path_);
    ASSERT_THAT(db, testing::IsOk());
    db_ = std::move(*db);
  }

  // Closes the store and opens the file again, as a restart of the service does.
  void Restart() {
    ASSERT_THAT(db_->Close(), testing::IsOk());
    Open();
  }

  std::vector<CommandCtx> Commands() {
    std::vector<CommandCtx> commands;
    EXPECT_THAT(db_->ListCommands(commands), testing::IsOk());
    std::sort(commands.begin(), commands.end(),
              [](const CommandCtx& a, const CommandCtx& b) { return a.ID < b.ID; });
    return commands;
  }

  std::vector<CommandResultCtx> Results() {
    std::vector<CommandResultCtx> results;
    EXPECT_THAT(db_->ListCommandResults(results), testing::IsOk());
    return results;
  }

  std::vector<CommandResultCtx> Finished(std::int64_t limit) {
    std::vector<CommandResultCtx> results;
    EXPECT_THAT(db_->ListFinishedCommandResults(limit, results), testing::IsOk());
    return results;
  }

  Error Exec(const std::string& sql) {
    return db_->WithConn([&](Connection& conn) { return conn.ExecScript(sql); });
  }

  testing::TempMachineRoot root_;
  testing::LogCapture log_{root_};
  const std::string path_ = root_.DataPath("cmd.db");
  std::unique_ptr<CommandDB> db_;
};

TEST_F(CommandDbTest, CommandsAreWrittenReadReplacedAndDeleted) {
  CommandCtx changed = Command("c1", "v2");
  changed.Timeout = 60;
  // The same identifier twice in one batch keeps one row, the later one.
  const std::vector<CommandCtx> batch = {Command("c1"), Command(kHostileID), changed};
  ASSERT_THAT(db_->InsertCommands(batch), testing::IsOk());
  EXPECT_EQ(Commands(), (std::vector<CommandCtx>{changed, Command(kHostileID)}));

  Result<CommandCtx> got = db_->GetCommand(kHostileID);
  ASSERT_THAT(got, testing::IsOk());
  EXPECT_EQ(*got, Command(kHostileID));

  const std::vector<std::string> gone = {kHostileID, "never stored"};
  ASSERT_THAT(db_->DeleteCommands(gone), testing::IsOk());
  EXPECT_EQ(Commands(), std::vector<CommandCtx>{changed});
  EXPECT_TRUE(db_->GetCommand(kHostileID).error().Is(ErrNotFound()));
  EXPECT_EQ(db_->GetCommand(kHostileID).error().Message(), "not found");
}

TEST_F(CommandDbTest, WritingAJobTwiceKeepsTheLaterRecord) {
  CommandResultCtx waiting = JobResult("j1", "waiting");
  waiting.StartTime = Time{};
  waiting.EndTime = Time{};
  waiting.ExitCode = -1;
  waiting.Log.clear();
  const CommandResultCtx done = JobResult("j1", "success");
  ASSERT_THAT(db_->InsertCommandResults(std::vector<CommandResultCtx>{waiting}), testing::IsOk());
  EXPECT_EQ(Results(), std::vector<CommandResultCtx>{waiting});
  ASSERT_THAT(db_->InsertCommandResults(std::vector<CommandResultCtx>{done}), testing::IsOk());
  EXPECT_EQ(Results(), std::vector<CommandResultCtx>{done});
}

TEST_F(CommandDbTest, NewResultIsWrittenOnlyForAJobWithoutOne) {
  const CommandResultCtx finished = JobResult(kHostileID, "success");
  ASSERT_THAT(db_->InsertNewCommandResult(finished), testing::IsOk());
  EXPECT_EQ(Results(), std::vector<CommandResultCtx>{finished});

  const Error again = db_->InsertNewCommandResult(JobResult(kHostileID, "waiting", "c2"));
  EXPECT_TRUE(again.Is(ErrAlreadyStored())) << again.Message();
  EXPECT_EQ(again.Message(), "already stored");
  EXPECT_EQ(Results(), std::vector<CommandResultCtx>{finished});

  // Once the result is gone (uploaded), the job ID is new again.
  ASSERT_THAT(db_->DeleteCommandResults(std::vector<std::string>{kHostileID}), testing::IsOk());
  const CommandResultCtx waiting = JobResult(kHostileID, "waiting", "c2");
  ASSERT_THAT(db_->InsertNewCommandResult(waiting), testing::IsOk());
  EXPECT_EQ(Results(), std::vector<CommandResultCtx>{waiting});
}

TEST_F(CommandDbTest, ResultOutlivesItsCommandUntilItIsDeleted) {
  ASSERT_THAT(db_->InsertCommands(std::vector<CommandCtx>{Command("c1")}), testing::IsOk());
  const std::vector<CommandResultCtx> results = {JobResult("j1", "success", "c1"),
                                                 JobResult("j2", "timeout", "no such command"),
                                                 JobResult(kHostileID, "failed", "c1")};
  ASSERT_THAT(db_->InsertCommandResults(results), testing::IsOk());
  ASSERT_THAT(db_->DeleteCommands(std::vector<std::string>{"c1"}), testing::IsOk());
  EXPECT_EQ(JobIDs(Finished(10)), (std::vector<std::string>{"j1", "j2", kHostileID}));

  ASSERT_THAT(db_->DeleteCommandResults(std::vector<std::string>{"j2", kHostileID}),
              testing::IsOk());
  EXPECT_EQ(Results(), std::vector<CommandResultCtx>{results[0]});
}

TEST_F(CommandDbTest, FinishedListSkipsUnfinishedJobsAndKeepsTheLimit) {
  struct Case {
    const char* status;
    bool finished;
  };
  const std::vector<Case> cases = {{"waiting", false}, {"running", false}, {"success", true},
                                   {"failed", true},   {"timeout", true},  {"stopped", true}};
  std::vector<CommandResultCtx> results;
  std::vector<std::string> finished;
  for (const Case& c : cases) {
    results.push_back(JobResult(c.status, c.status));
    if (c.finished) finished.push_back(c.status);
  }
  ASSERT_THAT(db_->InsertCommandResults(results), testing::IsOk());
  std::sort(finished.begin(), finished.end());
  EXPECT_EQ(JobIDs(Finished(100)), finished);
  EXPECT_EQ(Results().size(), cases.size());
}

TEST_F(CommandDbTest, FinishedListOfAHundredFromTwoHundredFiftyAndThreeUnfinished) {
  // The unfinished ones first, where a scan in the order of writing meets them.
  std::vector<CommandResultCtx> results;
  for (const char* status : {"running", "running", "waiting"}) {
    results.push_back(JobResult("open-" + std::to_string(results.size()), status));
  }
  for (int i = 0; i < 250; ++i)
    results.push_back(JobResult("done-" + std::to_string(i), "success"));
  ASSERT_THAT(db_->InsertCommandResults(results), testing::IsOk());
  const std::vector<CommandResultCtx> batch = Finished(100);
  ASSERT_EQ(batch.size(), 100u);
  for (const CommandResultCtx& result : batch) EXPECT_EQ(result.Status, "success");
}

TEST_F(CommandDbTest, FailingEntryRollsTheBatchBackAndIsNamedByItsIdentifier) {
  ASSERT_TRUE(Exec("CREATE TRIGGER refuse BEFORE INSERT ON result_table WHEN NEW.job_id = 'bad' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                  .ok());
  CommandResultCtx bad = JobResult("bad", "success");
  bad.Log = "secret output";
  const Error err =
      db_->InsertCommandResults(std::vector<CommandResultCtx>{JobResult("good", "success"), bad});
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.Message().find("entry: bad"), std::string::npos) << err.Message();
  EXPECT_EQ(err.Message().find("secret output"), std::string::npos) << err.Message();
  EXPECT_TRUE(Results().empty());
}

TEST_F(CommandDbTest, RestartKeepsCommittedDataAndStopsUnfinishedJobs) {
  ASSERT_THAT(db_->InsertCommands(std::vector<CommandCtx>{Command("c1")}), testing::IsOk());
  const std::vector<CommandResultCtx> results = {JobResult("running", "running"),
                                                 JobResult("waiting", "waiting"),
                                                 JobResult("done", "success")};
  ASSERT_THAT(db_->InsertCommandResults(results), testing::IsOk());
  ASSERT_THAT(db_->SetConfig(kSystemUptimeKey, "1700000000"), testing::IsOk());
  EXPECT_TRUE(Finished(10).size() == 1);

  Restart();
  ASSERT_THAT(db_->SetAbortedResultsStopped(), testing::IsOk());
  EXPECT_EQ(Commands(), std::vector<CommandCtx>{Command("c1")});
  EXPECT_EQ(*db_->GetConfig(kSystemUptimeKey), "1700000000");
  std::vector<CommandResultCtx> expected = results;
  expected[0].Status = "stopped";
  expected[1].Status = "stopped";
  std::vector<CommandResultCtx> finished = Finished(10);
  std::sort(finished.begin(), finished.end(),
            [](const auto& a, const auto& b) { return a.JobID < b.JobID; });
  EXPECT_EQ(finished, (std::vector<CommandResultCtx>{expected[2], expected[0], expected[1]}));
}

TEST_F(CommandDbTest, ClearEmptiesCommandsAndResultsButKeepsTheSettings) {
  EXPECT_TRUE(db_->GetConfig(kSystemUptimeKey).error().Is(ErrNotFound()));
  ASSERT_THAT(db_->SetConfig(kSystemUptimeKey, "1"), testing::IsOk());
  ASSERT_THAT(db_->SetConfig(kSystemUptimeKey, "2"), testing::IsOk());
  ASSERT_THAT(db_->InsertCommands(std::vector<CommandCtx>{Command("c1")}), testing::IsOk());
  ASSERT_TRUE(
      db_->InsertCommandResults(std::vector<CommandResultCtx>{JobResult("j1", "running")}).ok());
  ASSERT_THAT(db_->Clear(), testing::IsOk());
  EXPECT_TRUE(Commands().empty());
  EXPECT_TRUE(Results().empty());
  EXPECT_EQ(*db_->GetConfig(kSystemUptimeKey), "2");
}

// A start time no Time can hold (another writer's zero time) makes the row unreadable.
TEST_F(CommandDbTest, UnreadableRowStopsTheListWithTheRowsReadBefore) {
  ASSERT_TRUE(
      db_->InsertCommandResults(std::vector<CommandResultCtx>{JobResult("j1", "success")}).ok());
  ASSERT_TRUE(Exec("INSERT INTO result_table VALUES ('j2', 'c1', 'v1', 30, 'system', 'signin', "
                   "'0001-01-01 00:00:00+00:00', '2025-01-01 00:00:00+00:00', 'success', 0, x'')")
                  .ok());
  for (bool finishedOnly : {false, true}) {
    std::vector<CommandResultCtx> results;
    const Error err = finishedOnly ? db_->ListFinishedCommandResults(10, results)
                                   : db_->ListCommandResults(results);
    EXPECT_FALSE(err.ok());
    EXPECT_EQ(JobIDs(results), std::vector<std::string>{"j1"});
  }
}

TEST_F(CommandDbTest, CloseForgetsTheHandleAndASecondCloseOnlyWarns) {
  ASSERT_THAT(db_->Close(), testing::IsOk());
  EXPECT_FALSE(log_.Logged("warning", "command db is not working"));
  ASSERT_THAT(db_->Close(), testing::IsOk());
  EXPECT_TRUE(log_.Logged("warning", "command db is not working"));
  const Error err = db_->InsertCommands(std::vector<CommandCtx>{Command("c1")});
  EXPECT_EQ(err.Message(), "DB '" + path_ + "' hasn't been initialized");
}

TEST(NewCommandDbTest, FileThatIsNotADatabaseGivesNoStore) {
  testing::TempMachineRoot root;
  const std::string path = root.DataPath("cmd.db");
  root.WriteDataFile("cmd.db", std::string(4096, 'x'));
  Result<std::unique_ptr<CommandDB>> db = NewCommandDb(path);
  EXPECT_FALSE(db.ok());
  // The file is left as it was, for the start-up to delete.
  EXPECT_EQ(root.ReadDataFile("cmd.db"), std::string(4096, 'x'));
}

TEST(NewCommandDbTest, CreatesTheThreeTablesInAPlainFile) {
  testing::TempMachineRoot root;
  const std::string path = root.DataPath("cmd.db");
  ASSERT_THAT(NewCommandDb(path), testing::IsOk());
  EXPECT_EQ(db_testing::PlainQuery(path, nullptr,
                                   "SELECT group_concat(name, ',') FROM (SELECT name FROM "
                                   "sqlite_master WHERE type = 'table' ORDER BY name)"),
            "command_table,config_table,result_table");
}

}  // namespace
}  // namespace corvqxia::db
