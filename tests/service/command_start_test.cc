#include "lib/service/command_start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/db/clean.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::service {
namespace {

constexpr std::uint64_t kBootTime = 1700000000;

BootTimeFn BootAt(std::uint64_t seconds) {
  return [seconds]() -> Result<std::uint64_t> { return seconds; };
}

const BootTimeFn kNoBootTime = []() -> Result<std::uint64_t> {
  return Error::New("no tick count");
};

db::CommandResultCtx Job(const std::string& jobID, const std::string& status) {
  db::CommandResultCtx job;
  job.JobID = jobID;
  job.CommandID = "c1";
  job.Status = status;
  return job;
}

class CommandStartTest : public ::testing::Test {
 protected:
  // Stores `results` in a cmd.db closed again, as a stopped service leaves it.
  void Leave(const std::vector<db::CommandResultCtx>& results) {
    Result<std::unique_ptr<db::CommandDB>> db = db::NewCommandDb(path_);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE((*db)->InsertCommandResults(results).ok());
  }

  static std::vector<std::string> Statuses(db::CommandDB& store) {
    std::vector<db::CommandResultCtx> results;
    EXPECT_TRUE(store.ListCommandResults(results).ok());
    std::vector<std::string> statuses;
    for (const db::CommandResultCtx& result : results) {
      statuses.push_back(result.JobID + "=" + result.Status);
    }
    std::sort(statuses.begin(), statuses.end());
    return statuses;
  }

  testing::TempMachineRoot root_;
  testing::LogCapture log_{root_};
  const std::string path_ = root_.DataPath("cmd.db");
};

TEST_F(CommandStartTest, NewFileStoresTheBootTimeAndALaterStartKeepsIt) {
  CommandDbStart start = initializeCommandDb(path_, BootAt(kBootTime));
  ASSERT_TRUE(start.error.ok()) << start.error.Message();
  ASSERT_NE(start.store, nullptr);
  EXPECT_EQ(*start.store->GetConfig(db::kSystemUptimeKey), "1700000000");
  start.store.reset();

  start = initializeCommandDb(path_, BootAt(kBootTime + 600));
  ASSERT_TRUE(start.error.ok()) << start.error.Message();
  EXPECT_EQ(*start.store->GetConfig(db::kSystemUptimeKey), "1700000000");
}

TEST_F(CommandStartTest, JobsCutShortByTheLastStopEndStopped) {
  Leave({Job("j1", "running"), Job("j2", "waiting"), Job("j3", "success")});
  CommandDbStart start = initializeCommandDb(path_, BootAt(kBootTime));
  ASSERT_TRUE(start.error.ok()) << start.error.Message();
  EXPECT_EQ(Statuses(*start.store),
            (std::vector<std::string>{"j1=stopped", "j2=stopped", "j3=success"}));
}

TEST_F(CommandStartTest, UnreadableBootTimeGivesTheStoreWithTheError) {
  CommandDbStart start = initializeCommandDb(path_, kNoBootTime);
  EXPECT_EQ(start.error.Message(), "no tick count");
  ASSERT_NE(start.store, nullptr);
  EXPECT_TRUE(start.store->IsOpen());
  EXPECT_TRUE(log_.Logged("error", "get uptime failed, no tick count"));
}

TEST_F(CommandStartTest, FileThatIsNotADatabaseIsDeletedAndBuiltAgain) {
  root_.WriteDataFile("cmd.db", std::string(4096, 'x'));
  std::shared_ptr<db::CommandDB> store = openCommandDb(path_, BootAt(kBootTime));
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(*store->GetConfig(db::kSystemUptimeKey), "1700000000");
  EXPECT_EQ(log_.Count("error", "initialize command db failed, retry=1"), 1u);
  EXPECT_FALSE(log_.Logged("error", "initialize command db failed, retry=2"));
  EXPECT_FALSE(log_.Log().find("remove command db failed") != std::string::npos);
}

TEST_F(CommandStartTest, PathThatCannotBeOpenedThreeTimesGivesNoStore) {
  std::filesystem::create_directories(path_ + "/inside");
  EXPECT_EQ(openCommandDb(path_, BootAt(kBootTime)), nullptr);
  for (const char* line :
       {"initialize command db failed, retry=1", "initialize command db failed, retry=2",
        "initialize command db failed, retry=3"}) {
    EXPECT_EQ(log_.Count("error", line), 1u) << line;
  }
  EXPECT_NE(log_.Log().find("level=warning msg=\"remove command db failed, "), std::string::npos);
}

// A store that opened but failed a later step keeps its file: the results in it are not lost.
TEST_F(CommandStartTest, StoreThatOpenedWithAnErrorKeepsItsFileAndIsUsed) {
  Leave({Job("j1", "success")});
  std::shared_ptr<db::CommandDB> store = openCommandDb(path_, kNoBootTime);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(log_.Count("error", "initialize command db failed, retry=3"), 1u);
  EXPECT_FALSE(log_.Log().find("remove command db failed") != std::string::npos);
  EXPECT_EQ(Statuses(*store), std::vector<std::string>{"j1=success"});
  EXPECT_TRUE(
      store->InsertCommandResults(std::vector<db::CommandResultCtx>{Job("j2", "success")}).ok());
  Result<std::unique_ptr<db::CommandDB>> reopened = db::NewCommandDb(path_);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(Statuses(**reopened), (std::vector<std::string>{"j1=success", "j2=success"}));
}

TEST_F(CommandStartTest, CleanUpEmptiesCommandsAndResultsAndKeepsTheBootTime) {
  std::shared_ptr<db::CommandDB> store = openCommandDb(path_, BootAt(kBootTime));
  ASSERT_NE(store, nullptr);
  db::CommandCtx command;
  command.ID = "c1";
  ASSERT_TRUE(store->InsertCommands(std::vector<db::CommandCtx>{command}).ok());
  ASSERT_TRUE(
      store->InsertCommandResults(std::vector<db::CommandResultCtx>{Job("j1", "success")}).ok());
  registerCommandDbCleanUp(store);
  ASSERT_TRUE(db::CleanUpVDB().ok());
  EXPECT_TRUE(log_.Logged("info", "clean up command db"));
  std::vector<db::CommandCtx> commands;
  ASSERT_TRUE(store->ListCommands(commands).ok());
  EXPECT_TRUE(commands.empty());
  EXPECT_TRUE(Statuses(*store).empty());
  EXPECT_EQ(*store->GetConfig(db::kSystemUptimeKey), "1700000000");
}

}  // namespace
}  // namespace corvqxia::service
