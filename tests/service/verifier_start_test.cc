#include "lib/service/verifier_start.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "lib/crypto/encryption.h"
#include "lib/db/clean.h"
#include "lib/db/random_db.h"
#include "lib/db/verifier_db.h"
#include "lib/runtime/device_status_store.h"
#include "lib/runtime/system_lock.h"
#include "lib/updater/provision.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::service {
namespace {

class VerifierStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.DataPath("data"));
    ASSERT_TRUE(updater::ProvisionRandomDb(master_).ok());
    ASSERT_TRUE(db::RandomDb().Init().ok());
    db::RegisterCleanDBCallback("command db", [this] {
      ++commandCleans_;
      return Error();
    });
  }

  VerifierStartDeps Deps() {
    return VerifierStartDeps{
        .masterDecrypt = [this](std::span<const std::uint8_t> data)
            -> Result<std::unique_ptr<crypto::Protector>> {
          Result<crypto::SecretBytes> plain = crypto::Decrypt(data, master_);
          if (!plain.ok()) return plain.error();
          auto key = std::make_unique<crypto::Protector>();
          RETURN_IF_ERROR(key->Set(std::span<std::uint8_t>(plain->data(), plain->size())));
          return key;
        },
        .reportEFSInfo = [this](const Error& err) { reported_.push_back(err.Message()); },
    };
  }

  // The random key as the agent holds it.
  std::unique_ptr<crypto::Protector> RandomKey() {
    Result<std::vector<std::uint8_t>> sealed = db::RandomDb().RandomKeyByMaster();
    EXPECT_TRUE(sealed.ok());
    Result<std::unique_ptr<crypto::Protector>> key = Deps().masterDecrypt(*sealed);
    EXPECT_TRUE(key.ok());
    return std::move(*key);
  }

  std::size_t StoredUsers(db::verifierDb& store) {
    std::vector<db::UserCtx> users;
    EXPECT_TRUE(store.ListUsers(users).ok());
    return users.size();
  }

  testing::TempMachineRoot root_;
  testing::LogCapture log_{root_};
  std::vector<std::uint8_t> master_ = std::vector<std::uint8_t>(32, 0x3a);
  std::vector<std::string> reported_;
  int commandCleans_ = 0;
};

TEST_F(VerifierStartTest, FreshInstallationOpensAtOnceAndWritesTheVersion) {
  ASSERT_TRUE(initializeVerifierDb(Deps()).ok());
  EXPECT_TRUE(db::VerifierDb()->IsOpen());
  EXPECT_EQ(root_.ReadDataFile("verifierdb_version"), "2");
  EXPECT_TRUE(reported_.empty());
  EXPECT_EQ(commandCleans_, 0);
}

TEST_F(VerifierStartTest, FileUnderAnotherKeyIsTriedThreeTimesThenRebuilt) {
  {
    db::verifierDb other;
    std::vector<std::uint8_t> otherKey(96, 0x77);
    crypto::Protector key;
    ASSERT_TRUE(key.Set(otherKey).ok());
    ASSERT_TRUE(other.Init(key).ok());
    db::UserCtx user;
    user.UserID = "u1";
    user.Username = "a";
    const std::vector<db::UserCtx> users = {user};
    ASSERT_TRUE(other.Insert(users).ok());
  }
  ASSERT_TRUE(initializeVerifierDb(Deps()).ok());

  const std::string log = log_.Log();
  std::size_t warnings = 0;
  for (std::size_t at = log.find("level=warning msg=\"Unable to init verifier db (");
       at != std::string::npos;
       at = log.find("level=warning msg=\"Unable to init verifier db (", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 3u) << log;
  EXPECT_EQ(reported_.size(), 1u);
  EXPECT_TRUE(log_.Logged(
      "error", "initializeVerifierDb failed, remove db file directly and wait to rebuild"));
  EXPECT_TRUE(log_.Logged("info", "recover verifier db success"));
  EXPECT_EQ(commandCleans_, 1);
  EXPECT_EQ(root_.ReadDataFile("verifierdb_version"), "2");

  // Rebuilt empty under the current key.
  EXPECT_TRUE(db::VerifierDb()->IsOpen());
  EXPECT_EQ(StoredUsers(*db::VerifierDb()), 0u);
  db::verifierDb reopened;
  EXPECT_TRUE(reopened.Init(*RandomKey()).ok());
}

// The "error" route removes the device while the supervisor is opening verifier.db: its clean-up
// waits for DBCritical or gives up, so the opening must not leave the file behind.
TEST_F(VerifierStartTest, DeviceRemovedWhileOpeningKeepsNoVerifierDb) {
  root_.WriteDataFile("file_protection", "system");
  const auto succeed = [](const std::string&, const std::string&) { return Error(); };
  db::SetFileProtectionOps(db::FileProtectionOps{
      .addCert = succeed,
      .removeCert = succeed,
      // Runs in the middle of the opening.
      .impersonate =
          [](const std::string&, std::string_view) {
            return runtime::SetDeviceStatus(runtime::kStatusRemoved);
          },
      .revertToSelf = [] { return Error(); },
  });

  const Error err = initializeVerifierDb(Deps());
  EXPECT_EQ(err.Message(), "device left the tenant while verifier db was opened");
  EXPECT_FALSE(db::VerifierDb()->IsOpen());
  EXPECT_FALSE(std::filesystem::exists(root_.DataPath("data/verifier.db")));
  // DBCritical is free again for the clean-up that waits for it.
  EXPECT_TRUE(runtime::EnterCritical(db::DBCritical(), Duration::zero()).ok());
  EXPECT_TRUE(db::DBCritical().Unlock().ok());
}

TEST_F(VerifierStartTest, FailedMigrationIsRecovered) {
  root_.WriteDataFile("verifierdb_version", "7");
  ASSERT_TRUE(initializeVerifierDb(Deps()).ok());
  EXPECT_TRUE(log_.Logged("error", "Update verifier db failed Updater find no path"));
  EXPECT_TRUE(log_.Logged("info", "recover verifier db success"));
  EXPECT_EQ(root_.ReadDataFile("verifierdb_version"), "2");
  EXPECT_TRUE(db::VerifierDb()->IsOpen());
}

TEST_F(VerifierStartTest, RandomKeyProblemsFailWithoutRecovery) {
  VerifierStartDeps broken = Deps();
  broken.masterDecrypt =
      [](std::span<const std::uint8_t>) -> Result<std::unique_ptr<crypto::Protector>> {
    return Error::New("failed to decrypt");
  };
  EXPECT_EQ(initializeVerifierDb(broken).Message(), "failed to decrypt");
  EXPECT_TRUE(log_.Logged("error", "Unable to create r key protector (failed to decrypt)"));

  ASSERT_TRUE(db::RandomDb().DeleteAllUsers().ok());
  EXPECT_FALSE(initializeVerifierDb(Deps()).ok());
  EXPECT_TRUE(log_.Logged("error",
                          "Unable to get encRKey (failed to find key, sql 'SELECT value FROM "
                          "random WHERE type = 1' (no rows in result set))"));
  EXPECT_EQ(log_.Log().find("remove db file directly"), std::string::npos);
  EXPECT_EQ(commandCleans_, 0);
  EXPECT_FALSE(db::VerifierDb()->IsOpen());
}

}  // namespace
}  // namespace corvqxia::service
