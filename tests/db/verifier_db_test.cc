#include "lib/db/verifier_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/crypto/base64.h"
#include "lib/platform/accounts.h"
#include "lib/platform/emulated/accounts_state.h"
#include "lib/platform/encrypted_file_vfs.h"
#include "lib/platform/file_encryption.h"
#include "lib/runtime/config_manager.h"
#include "tests/db/db_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/native_machine.h"
#include "tests/support/result_matchers.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::db {
namespace {

using db_testing::HexOf;
using db_testing::KeyOf;
using db_testing::PlainQuery;
using db_testing::User;

class VerifierDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.DataPath("data"));
    Result<std::string> path = GetVerifierDbPath();
    ASSERT_THAT(path, testing::IsOk());
    path_ = *path;
  }

  std::vector<UserCtx> All(verifierDb& db) {
    std::vector<UserCtx> users;
    EXPECT_THAT(db.ListUsers(users), testing::IsOk());
    return users;
  }

  testing::TempMachineRoot root_;
  testing::LogCapture log_{root_};
  std::string path_;
};

TEST_F(VerifierDbTest, AgentModeFileNeedsTheRightKey) {
  {
    verifierDb db;
    ASSERT_THAT(db.Init(*KeyOf(0x11)), testing::IsOk());
    const std::vector<UserCtx> users = {User("u1", "alice")};
    ASSERT_THAT(db.Insert(users), testing::IsOk());
  }
  EXPECT_EQ(root_.DataPath("data/verifier.db"), path_);
  const std::string count = "SELECT count(*) FROM user_table";
  EXPECT_EQ(PlainQuery(path_, nullptr, count).rfind("error: ", 0), 0u);
  EXPECT_EQ(PlainQuery(path_, HexOf(0x22).c_str(), count).rfind("error: ", 0), 0u);
  EXPECT_EQ(PlainQuery(path_, HexOf(0x11).c_str(), count), "1");

  verifierDb wrong;
  Error err = wrong.Init(*KeyOf(0x22));
  ASSERT_FALSE(err.ok());
  EXPECT_FALSE(wrong.IsOpen());
  EXPECT_TRUE(log_.Logged("error", "Exec (" + err.Message() + ")")) << log_.Log();

  verifierDb right;
  ASSERT_THAT(right.Init(*KeyOf(0x11)), testing::IsOk());
  Result<UserCtx> alice = right.GetByUserID("u1");
  ASSERT_THAT(alice, testing::IsOk());
  EXPECT_EQ(*alice, User("u1", "alice"));
}

TEST_F(VerifierDbTest, DamagedFileFailsAtTableCreation) {
  std::ofstream(path_) << std::string(4096, '\x5a');
  verifierDb db;
  EXPECT_FALSE(db.Init(*KeyOf(0x11)).ok());
  EXPECT_FALSE(db.IsOpen());
}

TEST_F(VerifierDbTest, InsertReplacesBySameIdOrCaseDifferentName) {
  verifierDb db;
  ASSERT_THAT(db.InitWithPath(*KeyOf(0x11), ":memory:"), testing::IsOk());
  const std::vector<UserCtx> first = {User("u1", "alice"), User("u2", "bob")};
  ASSERT_THAT(db.Insert(first), testing::IsOk());

  UserCtx renamed = User("u1", "alicia");
  UserCtx sameNameOtherCase = User("u3", "BOB");
  const std::vector<UserCtx> second = {renamed, sameNameOtherCase};
  ASSERT_THAT(db.Insert(second), testing::IsOk());

  const std::vector<UserCtx> users = All(db);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(db.GetByUserID("u1").value(), renamed);
  EXPECT_EQ(db.GetByUserID("u3").value(), sameNameOtherCase);
  Result<UserCtx> gone = db.GetByUserID("u2");
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(gone.error().Is(ErrUserNotFound()));
}

TEST_F(VerifierDbTest, HostileNamesAreStoredAndFoundExactly) {
  verifierDb db;
  ASSERT_THAT(db.InitWithPath(*KeyOf(0x11), ":memory:"), testing::IsOk());
  const std::vector<std::string> names = {"o'brien", "\"; DROP TABLE user_table; --",
                                          "x' OR '1'='1", "SELECT * FROM user_table"};
  std::vector<UserCtx> users;
  for (std::size_t i = 0; i < names.size(); ++i) users.push_back(User(names[i], names[i]));
  ASSERT_THAT(db.Insert(users), testing::IsOk());
  for (const std::string& name : names) {
    Result<UserCtx> found = db.GetByUserID(name);
    ASSERT_TRUE(found.ok()) << name;
    EXPECT_EQ(found->Username, name);
  }
  EXPECT_FALSE(db.GetByUserID("x").ok());
  EXPECT_EQ(All(db).size(), names.size());
}

TEST_F(VerifierDbTest, DeleteAndDeleteAll) {
  verifierDb db;
  ASSERT_THAT(db.InitWithPath(*KeyOf(0x11), ":memory:"), testing::IsOk());
  const std::vector<UserCtx> users = {User("u1", "a"), User("u2", "b"), User("u3", "c")};
  ASSERT_THAT(db.Insert(users), testing::IsOk());
  const std::vector<UserCtx> doomed = {users[0], users[2]};
  ASSERT_THAT(db.Delete(doomed), testing::IsOk());
  std::vector<UserCtx> left = All(db);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].UserID, "u2");
  ASSERT_THAT(db.DeleteAll(), testing::IsOk());
  EXPECT_TRUE(All(db).empty());
}

TEST_F(VerifierDbTest, PinnedConnectionServesOneCallerAtATime) {
  verifierDb db;
  ASSERT_THAT(db.Init(*KeyOf(0x11)), testing::IsOk());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&db, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string id = "u" + std::to_string(t) + "-" + std::to_string(i);
        const std::vector<UserCtx> one = {User(id, id)};
        EXPECT_THAT(db.Insert(one), testing::IsOk());
        EXPECT_THAT(db.GetByUserID(id), testing::IsOk());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(All(db).size(), 40u);
}

TEST_F(VerifierDbTest, UsersShareOneTransactionAndAFailedUserIsUndoneAlone) {
  verifierDb db;
  ASSERT_THAT(db.Init(*KeyOf(0x11)), testing::IsOk());
  const std::vector<UserCtx> before = {User("gone", "old")};
  ASSERT_THAT(db.Insert(before), testing::IsOk());
  Error err = db.TxExec([&](Tx& tx) -> Error {
    RETURN_IF_ERROR(db.Delete(tx, User("gone", "old")));
    for (const std::string id : {"u1", "u2", "u3"}) {
      Error item = tx.Savepoint([&]() -> Error {
        RETURN_IF_ERROR(db.Insert(tx, User(id, "name-" + id)));
        Result<UserCtx> stored = db.GetByUserID(tx, id);
        if (!stored.ok()) return stored.error();
        return id == "u2" ? Error::New("u2 fails") : Error();
      });
      EXPECT_EQ(item.ok(), id != "u2") << id;
    }
    std::vector<UserCtx> inside;
    RETURN_IF_ERROR(db.ListUsers(tx, inside));
    EXPECT_EQ(inside.size(), 2u);
    return Error();
  });
  ASSERT_TRUE(err.ok()) << err.Message();
  std::vector<std::string> ids;
  for (const UserCtx& user : All(db)) ids.push_back(user.UserID);
  EXPECT_EQ(ids, (std::vector<std::string>{"u1", "u3"}));
}

TEST_F(VerifierDbTest, OperationsOnAnUnopenedStoreFail) {
  verifierDb db;
  const std::vector<UserCtx> users = {User("u1", "a")};
  EXPECT_EQ(db.Insert(users).Message(), "DB '' hasn't been initialized");
  std::vector<UserCtx> none;
  EXPECT_FALSE(db.Get("", none).ok());
  EXPECT_FALSE(db.DeleteAll().ok());
}

TEST_F(VerifierDbTest, UpdateInProgressIsLoggedAfterAFailure) {
  std::filesystem::create_directories(root_.root() + "/Windows/System32/config");
  std::ofstream(root_.root() + "/Windows/System32/config/update_history.json")
      << R"({"history":[{"title":"KB1","result_code":1},{"title":"KB2","result_code":2},)"
      << R"({"title":"KB3","result_code":9}]})";
  verifierDb db;
  const std::vector<UserCtx> users = {User("u1", "a")};
  EXPECT_FALSE(db.Insert(users).ok());
  EXPECT_TRUE(log_.Logged("info", "KB1: InProgress"));
  EXPECT_FALSE(log_.Log().find("KB2") != std::string::npos);
  EXPECT_TRUE(log_.Logged("info", "KB3: Unknown 9"));
}

// "system" mode over recorded file-encryption operations.
class SystemModeTest : public VerifierDbTest {
 protected:
  void SetUp() override {
    VerifierDbTest::SetUp();
    SetFileProtectionOps(FileProtectionOps{
        .addCert =
            [this](const std::string& path, const std::string& account) {
              calls_.push_back("add " + account + " " +
                               std::filesystem::path(path).filename().string());
              return Error();
            },
        .removeCert =
            [this](const std::string&, const std::string& account) {
              calls_.push_back("remove " + account);
              return Error();
            },
        .impersonate =
            [this](const std::string& account, std::string_view password) {
              calls_.push_back("impersonate " + account + " " + std::to_string(password.size()));
              return impersonateError_;
            },
        .revertToSelf =
            [this] {
              calls_.push_back("revert");
              return Error();
            },
    });
  }

  std::vector<std::string> calls_;
  Error impersonateError_;
};

TEST_F(SystemModeTest, ModeFollowsTheSetting) {
  struct Case {
    const char* setting;  // null: no setting file (first, as settings are cached once read)
    bool system;
  };
  for (const Case& c : {Case{nullptr, false}, Case{"agent", false}, Case{"system", true},
                        Case{"unexpected", true}}) {
    std::filesystem::remove(path_);
    if (c.setting != nullptr) {
      ASSERT_THAT(runtime::SetConfig("file_protection", c.setting), testing::IsOk());
    }
    calls_.clear();
    verifierDb db;
    ASSERT_THAT(db.Init(*KeyOf(0x11)), testing::IsOk());
    EXPECT_EQ(!calls_.empty(), c.system) << (c.setting ? c.setting : "(none)");
  }
}

// The native machine's file system encrypts nothing for the agent: whatever the setting says, the
// database is the agent's to protect and no file-encryption operation runs.
TEST_F(SystemModeTest, NativeMachineNeverUsesTheFileEncryption) {
  ASSERT_THAT(runtime::SetConfig("file_protection", "system"), testing::IsOk());
  testing::NativeMachine native;
  {
    verifierDb db;
    ASSERT_THAT(db.Init(*KeyOf(0x11)), testing::IsOk());
    const std::vector<UserCtx> users = {User("u1", "a")};
    ASSERT_THAT(db.Insert(users), testing::IsOk());
  }
  EXPECT_TRUE(calls_.empty());
  // Keyed by the agent: without the key the file is no database.
  EXPECT_NE(PlainQuery(path_, nullptr, "SELECT count(*) FROM user_table"), "1");
  verifierDb again;
  ASSERT_THAT(again.Init(*KeyOf(0x11)), testing::IsOk());
  EXPECT_EQ(All(again).size(), 1u);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(SystemModeTest, NewFileIsCreatedHandedOverAndReopenedImpersonated) {
  ASSERT_THAT(runtime::SetConfig("file_protection", "system"), testing::IsOk());
  {
    verifierDb db;
    ASSERT_THAT(db.Init(*KeyOf(0x11)), testing::IsOk());
    const std::vector<UserCtx> users = {User("u1", "a")};
    ASSERT_THAT(db.Insert(users), testing::IsOk());
  }
  EXPECT_EQ(calls_, (std::vector<std::string>{"add derizorurezered verifier.db", "remove SYSTEM",
                                              "impersonate derizorurezered 127", "revert"}));
  // Not keyed: the file system protects it.
  EXPECT_EQ(PlainQuery(path_, nullptr, "SELECT count(*) FROM user_table"), "1");

  calls_.clear();
  verifierDb again;
  ASSERT_THAT(again.Init(*KeyOf(0x11)), testing::IsOk());
  EXPECT_EQ(calls_, (std::vector<std::string>{"impersonate derizorurezered 127", "revert"}));
}

TEST_F(SystemModeTest, FailedImpersonationOpensNothing) {
  ASSERT_THAT(runtime::SetConfig("file_protection", "system"), testing::IsOk());
  impersonateError_ = Error::New("cannot logon user");
  verifierDb db;
  Error err = db.Init(*KeyOf(0x11));
  EXPECT_EQ(err.Message(), "impersonate (cannot logon user)");
  EXPECT_TRUE(log_.Logged("error", "Impersonate, cannot logon user"));
  EXPECT_FALSE(db.IsOpen());
}

TEST_F(SystemModeTest, ShortRandomKeyCannotImpersonate) {
  ASSERT_THAT(runtime::SetConfig("file_protection", "system"), testing::IsOk());
  verifierDb db;
  EXPECT_FALSE(db.Init(*KeyOf(0x11, 90)).ok());  // 120 Base64 characters
  EXPECT_EQ(std::count_if(calls_.begin(), calls_.end(),
                          [](const std::string& c) { return c.starts_with("impersonate"); }),
            0);
}

// "system" mode on the emulated machine: the service account exists with the first 127 Base64
// characters of the random key as its password and has its file-encryption certificate, and the
// data folder is encrypted.
class SystemModeOnTheMachineTest : public VerifierDbTest {
 protected:
  void SetUp() override {
    VerifierDbTest::SetUp();
    ASSERT_THAT(platform::emulated::InitAccounts(), testing::IsOk());
    const std::vector<std::uint8_t> key(96, 0x11);
    platform::UserInfo1 account;
    account.name = kServiceAccount;
    account.password = crypto::Base64Encode(key).substr(0, 127);
    std::uint32_t parm_err = 0;
    ASSERT_THAT(platform::NetUserAdd(account, &parm_err), testing::IsOk());
    ASSERT_THAT(platform::CreateFileEncryptionCertificate(kServiceAccount), testing::IsOk());
    ASSERT_THAT(platform::EncryptFile(root_.DataPath("data")), testing::IsOk());
    ASSERT_THAT(runtime::SetConfig("file_protection", "system"), testing::IsOk());
  }

  // The result code of opening verifier.db through the encrypted-file VFS on this thread.
  int OpenAsThisThread() const {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE,
                                   platform::EncryptedFileVfsName());
    sqlite3_close(db);
    return rc;
  }

  static constexpr char kServiceAccount[] = "derizorurezered";
};

TEST_F(SystemModeOnTheMachineTest, OnlyTheServiceAccountOpensTheFile) {
  {
    verifierDb db;
    ASSERT_THAT(db.Init(*KeyOf(0x11)), testing::IsOk());
    const std::vector<UserCtx> users = {User("u1", "a")};
    ASSERT_THAT(db.Insert(users), testing::IsOk());
    // The pinned connection keeps serving after the thread reverted to the service itself.
    EXPECT_EQ(All(db).size(), 1u);
    EXPECT_EQ(platform::CurrentThreadSid(), platform::kSystemSid);
  }
  EXPECT_EQ(OpenAsThisThread(), SQLITE_CANTOPEN);

  verifierDb again;
  ASSERT_THAT(again.Init(*KeyOf(0x11)), testing::IsOk());
  EXPECT_EQ(All(again).size(), 1u);

  // Another random key gives another password: the logon fails and nothing opens.
  verifierDb wrong;
  const Error error = wrong.Init(*KeyOf(0x22));
  EXPECT_TRUE(error.Message().starts_with("impersonate (")) << error.Message();
  EXPECT_FALSE(wrong.IsOpen());
}

}  // namespace
}  // namespace corvqxia::db
