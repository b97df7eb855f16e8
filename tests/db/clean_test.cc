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
#include "tests/support/result_matchers.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::db {
namespace {

using db_testing::KeyOf;
using db_testing::User;

class CleanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.DataPath("data"));
    ASSERT_THAT(RandomDb().Init(), testing::IsOk());
    RandomDbUserCtx user;
    user.UserID = "u1";
    user.Username = "a";
    const std::vector<RandomDbUserCtx> users = {user};
    ASSERT_THAT(RandomDb().InsertUser(users), testing::IsOk());
    const std::vector<std::uint8_t> key = {1};
    ASSERT_THAT(RandomDb().PutKey("random_key", key, EncType::kByMaster, "x"), testing::IsOk());
    ASSERT_THAT(VerifierDb()->Init(*KeyOf(0x11)), testing::IsOk());
    const std::vector<UserCtx> verifiers = {User("u1", "a")};
    ASSERT_THAT(VerifierDb()->Insert(verifiers), testing::IsOk());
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
    EXPECT_THAT(RandomDb().ListUsers(users), testing::IsOk());
    return users.size();
  }

  testing::TempMachineRoot root_;
  testing::LogCapture log_{root_};
  int commandCleans_ = 0;
};

TEST_F(CleanTest, CleanUpVDBSparesRandomDb) {
  const std::shared_ptr<verifierDb> before = VerifierDb();
  ASSERT_THAT(CleanUpVDB(), testing::IsOk());
  EXPECT_EQ(commandCleans_, 1);
  EXPECT_FALSE(VerifierFileExists());
  EXPECT_FALSE(runtime::Flags().Get(runtime::kVerifierReadyFlag));
  EXPECT_NE(VerifierDb(), before);
  EXPECT_FALSE(VerifierDb()->IsOpen());
  EXPECT_EQ(RandomUsers(), 1u);
  EXPECT_THAT(RandomDb().RandomKeyByMaster(), testing::IsOk());

  // The next start opens a new, empty verifier.db.
  ASSERT_THAT(VerifierDb()->Init(*KeyOf(0x11)), testing::IsOk());
  std::vector<UserCtx> users;
  ASSERT_THAT(VerifierDb()->ListUsers(users), testing::IsOk());
  EXPECT_TRUE(users.empty());
}

TEST_F(CleanTest, CleanUpRDBAndVDBEmptiesBoth) {
  ASSERT_THAT(CleanUpRDBAndVDB(), testing::IsOk());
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
  ASSERT_THAT(DBCritical().Lock(), testing::IsOk());
  std::thread cleaner([&] { EXPECT_TRUE(cleanUpDB(false, std::chrono::milliseconds(50)).ok()); });
  cleaner.join();
  ASSERT_THAT(DBCritical().Unlock(), testing::IsOk());
  EXPECT_EQ(commandCleans_, 0);
  EXPECT_TRUE(VerifierFileExists());
  EXPECT_EQ(RandomUsers(), 1u);
  EXPECT_TRUE(log_.Logged("error", "lock DBCritical, file lock is locked")) << log_.Log();
}

}  // namespace
}  // namespace corvqxia::db
