#include "lib/db/random_db.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "lib/db/verifier_db.h"
#include "tests/support/result_matchers.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::db {
namespace {

RandomDbUserCtx User(const std::string& id, const std::string& name, std::int64_t lastLogin = 0) {
  return RandomDbUserCtx{.UserID = id,
                         .Username = name,
                         .FullName = name + " Full",
                         .PwDirty = true,
                         .HashType = "pbkdf2",
                         .HashMeta = "{}",
                         .Status = UserStatus::kActive,
                         .LastLogin = lastLogin};
}

class RandomDbTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(db_.Init().ok()); }

  std::vector<RandomDbUserCtx> All() {
    std::vector<RandomDbUserCtx> users;
    EXPECT_THAT(db_.ListUsers(users), testing::IsOk());
    return users;
  }

  testing::TempMachineRoot root_;
  randomDb db_;
};

TEST(UserStatusTest, SetStatusMapsTheDirectoryTexts) {
  const std::vector<std::pair<std::string, UserStatus>> cases = {
      {"Staged", UserStatus::kStaged},
      {"Active", UserStatus::kActive},
      {"Disabled", UserStatus::kDisabled},
      {"PasswordPending", UserStatus::kPasswordPending},
      {"PasswordExpired", UserStatus::kPasswordExpired},
      {"Password", UserStatus::kUnknown},
      {"active", UserStatus::kUnknown},
      {"", UserStatus::kUnknown},
  };
  for (const auto& [text, status] : cases) {
    RandomDbUserCtx user;
    user.Status = UserStatus::kDisabled;
    user.SetStatus(text);
    EXPECT_EQ(user.Status, status) << text;
  }
}

TEST_F(RandomDbTest, FileIsOwnerOnlyAndReopeningKeepsData) {
  struct stat info {};
  ASSERT_EQ(::stat(root_.DataPath("random.db").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::vector<RandomDbUserCtx> users = {User("u1", "alice")};
  ASSERT_THAT(db_.InsertUser(users), testing::IsOk());
  EXPECT_TRUE(db_.Init().ok());  // already open: nothing happens
  randomDb other;
  ASSERT_THAT(other.Init(), testing::IsOk());
  EXPECT_THAT(other.GetUser("u1", ""), testing::IsOk());
}

TEST_F(RandomDbTest, InsertUserKeepsTheStoredLastLogin) {
  const std::vector<RandomDbUserCtx> first = {User("u1", "alice", 111)};
  ASSERT_THAT(db_.InsertUser(first), testing::IsOk());
  RandomDbUserCtx changed = User("u1", "alice2", 999);
  changed.PwDirty = false;
  changed.Status = UserStatus::kDisabled;
  const std::vector<RandomDbUserCtx> second = {changed, User("u2", "bob", 222)};
  ASSERT_THAT(db_.InsertUser(second), testing::IsOk());

  Result<RandomDbUserCtx> u1 = db_.GetUser("u1", "");
  ASSERT_THAT(u1, testing::IsOk());
  RandomDbUserCtx expected = changed;
  expected.LastLogin = 111;
  EXPECT_EQ(*u1, expected);
  EXPECT_EQ(db_.GetUser("u2", "")->LastLogin, 222);
}

TEST_F(RandomDbTest, CaseDifferentNameReplacesTheOtherRow) {
  const std::vector<RandomDbUserCtx> first = {User("u1", "alice")};
  ASSERT_THAT(db_.InsertUser(first), testing::IsOk());
  const std::vector<RandomDbUserCtx> second = {User("u9", "ALICE")};
  ASSERT_THAT(db_.InsertUser(second), testing::IsOk());
  const std::vector<RandomDbUserCtx> users = All();
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].UserID, "u9");
}

TEST_F(RandomDbTest, GetUserByIdOrNameExactlyAsWritten) {
  const std::vector<RandomDbUserCtx> users = {User("u1", "o'brien"), User("u2", "x' OR '1'='1"),
                                              User("u3", "\"; DELETE FROM user; --")};
  ASSERT_THAT(db_.InsertUser(users), testing::IsOk());
  EXPECT_EQ(db_.GetUser("", "O'BRIEN")->UserID, "u1");  // the column's NOCASE collation
  EXPECT_EQ(db_.GetUser("", "x' OR '1'='1")->UserID, "u2");
  EXPECT_EQ(db_.GetUser("", "\"; DELETE FROM user; --")->UserID, "u3");
  Result<RandomDbUserCtx> none = db_.GetUser("", "x");
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().Is(ErrUserNotFound()));
  EXPECT_EQ(db_.GetUser("u3", "o'brien")->UserID, "u3");  // the id wins
  EXPECT_EQ(All().size(), 3u);
}

TEST_F(RandomDbTest, UsersShareOneTransactionAndAFailedUserIsUndoneAlone) {
  const std::vector<RandomDbUserCtx> before = {User("gone", "old"), User("u1", "alice", 111)};
  ASSERT_THAT(db_.InsertUser(before), testing::IsOk());
  Error err = db_.TxExec([&](Tx& tx) -> Error {
    RETURN_IF_ERROR(db_.DeleteUser(tx, "gone"));
    for (const std::string id : {"u1", "u2", "u3"}) {
      Error item = tx.Savepoint([&]() -> Error {
        RETURN_IF_ERROR(db_.InsertUser(tx, User(id, "name-" + id)));
        Result<RandomDbUserCtx> stored = db_.GetUser(tx, "", "NAME-" + id);
        if (!stored.ok()) return stored.error();
        EXPECT_EQ(stored->UserID, id);
        return id == "u2" ? Error::New("u2 fails") : Error();
      });
      EXPECT_EQ(item.ok(), id != "u2") << id;
    }
    std::vector<RandomDbUserCtx> inside;
    RETURN_IF_ERROR(db_.ListUsers(tx, inside));
    EXPECT_EQ(inside.size(), 2u);
    return Error();
  });
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_EQ(All(),
            (std::vector<RandomDbUserCtx>{User("u1", "name-u1", 111), User("u3", "name-u3")}));
}

TEST(RandomDbUnopenedTest, GetUserWithoutIdOrNameNeedsNoDatabase) {
  randomDb db;
  Result<RandomDbUserCtx> user = db.GetUser("", "");
  ASSERT_FALSE(user.ok());
  EXPECT_EQ(user.error().Message(), "need to specify userID or username");
}

TEST_F(RandomDbTest, KeyReads) {
  Result<std::vector<std::uint8_t>> missing = db_.RandomKeyByMaster();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(),
            "failed to find key, sql 'SELECT value FROM random WHERE type = 1' "
            "(no rows in result set)");
  EXPECT_TRUE(missing.error().Is(ErrNoRows()));

  const std::vector<std::uint8_t> master = {1, 2, 3};
  const std::vector<std::uint8_t> mine = {9, 9};
  ASSERT_THAT(db_.PutKey("random_key", master, EncType::kByMaster, "AES-GCM"), testing::IsOk());
  ASSERT_THAT(db_.PutKey("u1", mine, EncType::kByUser, "AES-GCM"), testing::IsOk());
  const std::vector<RandomDbUserCtx> users = {User("u1", "alice")};
  ASSERT_THAT(db_.InsertUser(users), testing::IsOk());

  EXPECT_EQ(db_.RandomKeyByMaster().value(), master);
  EXPECT_EQ(db_.RandomKeyByUser("alice").value(), mine);
  EXPECT_EQ(db_.RandomKeyByUser("alice Full").value(), mine);
  EXPECT_FALSE(db_.RandomKeyByUser("bob").ok());
}

TEST_F(RandomDbTest, DeleteUserAndDeleteAllUsersTakeTheKeysAlong) {
  const std::vector<RandomDbUserCtx> users = {User("u1", "a"), User("u2", "b")};
  ASSERT_THAT(db_.InsertUser(users), testing::IsOk());
  const std::vector<std::uint8_t> key = {7};
  ASSERT_THAT(db_.PutKey("u1", key, EncType::kByUser, "x"), testing::IsOk());
  ASSERT_THAT(db_.PutKey("random_key", key, EncType::kByMaster, "x"), testing::IsOk());

  ASSERT_THAT(db_.DeleteUser("u1"), testing::IsOk());
  EXPECT_EQ(All().size(), 1u);
  EXPECT_FALSE(db_.RandomKeyByUser("a").ok());
  EXPECT_THAT(db_.RandomKeyByMaster(), testing::IsOk());

  ASSERT_THAT(db_.DeleteAllUsers(), testing::IsOk());
  EXPECT_TRUE(All().empty());
  EXPECT_FALSE(db_.RandomKeyByMaster().ok());
}

TEST_F(RandomDbTest, PooledConnectionsServeConcurrentWritersAndReaders) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string id = "u" + std::to_string(t) + "-" + std::to_string(i);
        const std::vector<RandomDbUserCtx> one = {User(id, id)};
        EXPECT_THAT(db_.InsertUser(one), testing::IsOk());
        EXPECT_THAT(db_.GetUser(id, ""), testing::IsOk());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(All().size(), 40u);
}

}  // namespace
}  // namespace corvqxia::db
