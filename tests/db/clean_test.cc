#include "lib/db/clean.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "lib/db/random_db.h"
#include "lib/db/verifier_db.h"
#include "lib/runtime/flag_watcher.h"
#include "tests/db/db_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::db {
namespace {

using db_testing::KeyOf;
using db_testing::User;

class CleanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.DataPath("data"));
    ASSERT_TRUE(RandomDb().Init().ok());
    RandomDbUserCtx user;
    user.UserID = "u1";
    user.Username = "a";
    const std::vector<RandomDbUserCtx> users = {user};
    ASSERT_TRUE(RandomDb().InsertUser(users).ok());
    const std::vector<std::uint8_t> key = {1};
    ASSERT_TRUE(RandomDb().PutKey("random_key", key, EncType::kByMaster, "x").ok());
    ASSERT_TRUE(VerifierDb()->Init(*KeyOf(0x11)).ok());
    const std::vector<UserCtx> verifiers = {User("u1", "a")};
    ASSERT_TRUE(VerifierDb()->Insert(verifiers).ok());
    runtime::Flags().Set({runtime::kVerifierReadyFlag});
    RegisterCleanDBCallback("command db", [this] {
      ++commandCleans_;
      return Error();
    });
  }

  bool VerifierFileExists() const {
    return std::filesystem::exists(root_.DataPath("data/verifier.db"));
  }
  std::size_t RandomUsers() {
    std::vector<RandomDbUserCtx> users;
    EXPECT_TRUE(RandomDb().ListUsers(users).ok());
    return users.size();
  }

  testing::TempMachineRoot root_;
  testing::LogCapture log_{root_};
  int commandCleans_ = 0;
};

TEST_F(CleanTest, CleanUpVDBSparesRandomDb) {
  const std::shared_ptr<verifierDb> before = VerifierDb();
  ASSERT_TRUE(CleanUpVDB().ok());
  EXPECT_EQ(commandCleans_, 1);
  EXPECT_FALSE(VerifierFileExists());
  EXPECT_FALSE(runtime::Flags().Get(runtime::kVerifierReadyFlag));
  EXPECT_NE(VerifierDb(), before);
  EXPECT_FALSE(VerifierDb()->IsOpen());
  EXPECT_EQ(RandomUsers(), 1u);
  EXPECT_TRUE(RandomDb().RandomKeyByMaster().ok());

  // The next start opens a new, empty verifier.db.
  ASSERT_TRUE(VerifierDb()->Init(*KeyOf(0x11)).ok());
  std::vector<UserCtx> users;
  ASSERT_TRUE(VerifierDb()->ListUsers(users).ok());
  EXPECT_TRUE(users.empty());
}

TEST_F(CleanTest, CleanUpRDBAndVDBEmptiesBoth) {
  ASSERT_TRUE(CleanUpRDBAndVDB().ok());
  EXPECT_EQ(commandCleans_, 1);
  EXPECT_FALSE(VerifierFileExists());
  EXPECT_EQ(RandomUsers(), 0u);
  EXPECT_FALSE(RandomDb().RandomKeyByMaster().ok());
}

TEST_F(CleanTest, FailingCallbacksAreAllRunAndTheLastFailureIsReturned) {
  const Error first = Error::New("first broke");
  const Error second = Error::New("second broke");
  // Callbacks run in name order here; the table promises no order.
  RegisterCleanDBCallback("a", [&] { return first; });
  RegisterCleanDBCallback("b", [&] { return second; });
  Error err = CleanUpVDB();
  EXPECT_TRUE(err == second);
  EXPECT_EQ(commandCleans_, 1);
  EXPECT_TRUE(log_.Logged("error", "clean db failed, name: a, error: first broke")) << log_.Log();
  EXPECT_TRUE(log_.Logged("error", "clean db failed, name: b, error: second broke"));
  EXPECT_FALSE(VerifierFileExists());
}

TEST_F(CleanTest, LockHeldElsewhereChangesNothing) {
  // Another holder in this process.
  ASSERT_TRUE(DBCritical().Lock().ok());
  std::thread cleaner([&] { EXPECT_TRUE(cleanUpDB(false, std::chrono::milliseconds(50)).ok()); });
  cleaner.join();
  ASSERT_TRUE(DBCritical().Unlock().ok());
  EXPECT_EQ(commandCleans_, 0);
  EXPECT_TRUE(VerifierFileExists());
  EXPECT_EQ(RandomUsers(), 1u);
  EXPECT_TRUE(log_.Logged("error", "lock DBCritical, file lock is locked")) << log_.Log();
}

}  // namespace
}  // namespace corvqxia::db
