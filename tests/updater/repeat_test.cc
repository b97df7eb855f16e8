// Every migration step can run again: an update interrupted right after any step (its work done,
// the version not written) and run again at the next start ends in the same state as one that
// was never interrupted, and the private key still decrypts.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/crypto/key2_derivation.h"
#include "lib/crypto/key2_manager.h"
#include "lib/db/random_db.h"
#include "lib/updater/config_updater.h"
#include "lib/updater/provision.h"
#include "lib/updater/random_db_updater.h"
#include "lib/updater/verifierdb_updater.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::updater {
namespace {

constexpr char kVolume[] = "3f1c2a4e-8b7d-4e21-9a0c-5d6e7f809a1b";
constexpr char kPrivateKey[] = "-----BEGIN RSA PRIVATE KEY-----\nMIIBOgIBAAJBAK\n";

class FixedVolume final : public system::ISystemUuid {
 public:
  Result<std::string> GetSystemVolumeUuid() const override { return std::string(kVolume); }
  Result<system::HardwareIdInfo> HwIdInfo() const override { return system::HardwareIdInfo{}; }
};

// The key2 manager as a start-up finds it: over the data folder's key files, not yet initialised
// (the migrations run before key2 Init).
std::shared_ptr<crypto::Key2Manager> NewKey2Manager() {
  return crypto::NewKey2Manager(std::make_shared<FixedVolume>()).value();
}

std::string StepName(const UpdaterEdge& edge) {
  return "Updater_" + std::to_string(edge.from) + "_" + std::to_string(edge.to);
}

// `inner` ended as by a crash right after its step `stopAfter`: that step's work is done, no later
// step runs and the version is not written.
class InterruptedUpdater final : public IUpdater {
 public:
  InterruptedUpdater(const IUpdater& inner, const std::string& stopAfter) : inner_(inner) {
    for (const UpdaterEdge& edge : inner.getEdges()) {
      const std::string name = StepName(edge);
      const std::function<Error()>* step = inner.step(name);
      addStep(name, [step, stop = name == stopAfter] {
        RETURN_IF_ERROR((*step)());
        return stop ? Error::New("interrupted") : Error();
      });
    }
  }

  std::string_view typeName() const override { return inner_.typeName(); }
  std::vector<UpdaterEdge> getEdges() const override { return inner_.getEdges(); }
  Result<int> getFromVersion() const override { return inner_.getFromVersion(); }
  int getToVersion() const override { return inner_.getToVersion(); }
  Error SetVersion(int version) const override { return inner_.SetVersion(version); }

 private:
  const IUpdater& inner_;
};

// Runs `script` on random.db with plain SQLite.
void RandomDbScript(const testing::TempMachineRoot& root, const std::string& script) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(root.DataPath("random.db").c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, script.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

// One updater: the oldest state it starts from, the state a new installation of this build
// starts with, how a start-up makes it, and its end state as text.
struct Migration {
  std::string name;
  std::function<void(const testing::TempMachineRoot&)> install;
  std::function<void(const testing::TempMachineRoot&)> installNewest;
  std::function<std::unique_ptr<IUpdater>()> make;
  std::function<std::string(const testing::TempMachineRoot&)> endState;
};

std::vector<Migration> Migrations() {
  return {
      {"ConfigUpdater",
       [](const testing::TempMachineRoot& root) {
         std::filesystem::create_directories(root.DataPath("data"));
         root.WriteDataFile("config_version", "1");
         // The first layout kept key2 itself, as derived from the system volume.
         const crypto::SecretBytes key2 = crypto::DeriveKey2V1(kVolume).value();
         root.WriteDataFile("key2", std::string(key2.begin(), key2.end()));
         root.WriteDataFile("private.key", kPrivateKey);
         root.WriteDataFile("device_signature", R"({"version":0,"bios_uuid":"B-1"})");
       },
       [](const testing::TempMachineRoot& root) {
         // As provisioned: a version 2 key file with its salt, the private key encrypted under it.
         std::filesystem::create_directories(root.DataPath("data"));
         root.WriteDataFile("config_version", std::to_string(ConfigUpdater::kCurrentVersion));
         ASSERT_TRUE(crypto::NewKey2Info()->SaveToFile(root.DataPath("k2")).ok());
         std::shared_ptr<crypto::Key2Manager> key2 = NewKey2Manager();
         ASSERT_TRUE(key2->Init().ok());
         ASSERT_TRUE(key2->SetPrivateKey(kPrivateKey).ok());
         root.WriteDataFile("file_protection", "agent");
         root.WriteDataFile("device_signature", R"({"version":1,"bios_uuid":"B-1"})");
       },
       [] {
         std::shared_ptr<crypto::Key2Manager> key2 = NewKey2Manager();
         return std::make_unique<ConfigUpdater>(ConfigUpdaterDeps{
             .setPrivateKey = [key2](std::string_view text) { return key2->SetPrivateKey(text); },
             .isEncrypted = [](const std::string&) -> Result<bool> { return false; },
         });
       },
       [](const testing::TempMachineRoot& root) {
         // The private key as the agent reads it once key2 is initialised from "k2".
         std::shared_ptr<crypto::Key2Manager> key2 = NewKey2Manager();
         std::string privateKey = "(key2 Init failed)";
         if (key2->Init().ok()) {
           Result<crypto::SecretBytes> plain = key2->GetPrivateKey();
           privateKey = plain.ok() ? std::string(plain->begin(), plain->end())
                                   : "(does not decrypt: " + plain.error().Message() + ")";
         }
         return "config_version=" + root.ReadDataFile("config_version") +
                "\nkey2=" + root.ReadDataFile("key2") + "\nk2=" + root.ReadDataFile("k2") +
                "\nprivate key=" + privateKey +
                "\nfile_protection=" + root.ReadDataFile("file_protection") +
                "\ndevice_signature=" + root.ReadDataFile("device_signature");
       }},
      {"RandomDBUpdater",
       [](const testing::TempMachineRoot& root) {
         RandomDbScript(
             root,
             "CREATE TABLE user (userid TEXT NOT NULL PRIMARY KEY, username TEXT NOT NULL COLLATE "
             "NOCASE UNIQUE, fullname TEXT COLLATE NOCASE, pw_dirty INTEGER NOT NULL, hash_type "
             "TEXT NOT NULL, hash_meta TEXT NOT NULL, last_login INTEGER DEFAULT 0 NOT NULL);"
             "CREATE TABLE random (userid TEXT NOT NULL PRIMARY KEY, value BLOB NOT NULL, type "
             "INTEGER NOT NULL, algo TEXT NOT NULL);"
             "INSERT INTO user VALUES ('u1', 'alice', 'Alice A', 1, 'h', 'm', 42);"
             "INSERT INTO random VALUES ('random_key', x'0102', 1, 'AES-GCM');");
       },
       [](const testing::TempMachineRoot&) {
         ASSERT_TRUE(ProvisionRandomDb(std::vector<std::uint8_t>(32, 0x5c)).ok());
         db::randomDb store;
         ASSERT_TRUE(store.Init().ok());
         const std::vector<db::RandomDbUserCtx> users = {{.UserID = "u1",
                                                          .Username = "alice",
                                                          .FullName = "Alice A",
                                                          .HashType = "h",
                                                          .HashMeta = "m",
                                                          .Status = db::UserStatus::kActive,
                                                          .LastLogin = 42}};
         ASSERT_TRUE(store.InsertUser(users).ok());
       },
       [] { return std::make_unique<RandomDBUpdater>(); },
       [](const testing::TempMachineRoot& root) {
         db::randomDb store;
         std::vector<db::RandomDbUserCtx> users;
         std::string state = "randomdb_version=" + root.ReadDataFile("randomdb_version");
         if (!store.Init().ok() || !store.ListUsers(users).ok()) return state + " (unreadable)";
         for (const db::RandomDbUserCtx& user : users) {
           state += "\n" + user.UserID + " " + user.Username + " status " +
                    std::to_string(static_cast<int>(user.Status)) + " last_login " +
                    std::to_string(user.LastLogin);
         }
         Result<std::vector<std::uint8_t>> key = store.RandomKeyByMaster();
         return state + "\nrandom key " +
                (key.ok() ? std::to_string(key->size()) + " bytes" : "none");
       }},
      {"VerifierdbUpdater",
       [](const testing::TempMachineRoot& root) { root.WriteDataFile("verifierdb_version", "1"); },
       [](const testing::TempMachineRoot& root) { root.WriteDataFile("verifierdb_version", "2"); },
       [] { return std::make_unique<VerifierdbUpdater>(); },
       [](const testing::TempMachineRoot& root) {
         return "verifierdb_version=" + root.ReadDataFile("verifierdb_version");
       }},
  };
}

TEST(RepeatableStepsTest, AnUpdateInterruptedAfterAnyStepEndsTheSameWhenRunAgain) {
  for (const Migration& migration : Migrations()) {
    std::string expected;
    std::vector<UpdaterEdge> edges;
    {
      testing::TempMachineRoot root;
      testing::LogCapture log(root);
      migration.install(root);
      const std::unique_ptr<IUpdater> updater = migration.make();
      edges = updater->getEdges();
      ASSERT_TRUE(Update(*updater).ok()) << migration.name;
      expected = migration.endState(root);
    }
    if (migration.name == "ConfigUpdater") {
      EXPECT_NE(expected.find(std::string("private key=") + kPrivateKey), std::string::npos)
          << expected;
    }
    for (const UpdaterEdge& edge : edges) {
      const std::string step = StepName(edge);
      testing::TempMachineRoot root;
      testing::LogCapture log(root);
      migration.install(root);
      {
        const std::unique_ptr<IUpdater> updater = migration.make();
        EXPECT_TRUE(Update(InterruptedUpdater(*updater, step)).Is(ErrEdgeFailed()));
      }
      const std::unique_ptr<IUpdater> updater = migration.make();
      const Error again = Update(*updater);
      EXPECT_TRUE(again.ok()) << migration.name << " interrupted after " << step << ": "
                              << again.Message() << "\n"
                              << log.Log();
      EXPECT_EQ(migration.endState(root), expected)
          << migration.name << " interrupted after " << step;
    }
  }
}

// The version file of an installation of this build set back to any older version, as a lost or
// restored file would: every step then meets its own finished work and leaves it as it was.
TEST(RepeatableStepsTest, TheNewestInstallationSetBackToAnyOlderVersionIsLeftAsItWas) {
  for (const Migration& migration : Migrations()) {
    std::vector<UpdaterEdge> edges;
    {
      testing::TempMachineRoot root;
      edges = migration.make()->getEdges();
    }
    for (const UpdaterEdge& edge : edges) {
      testing::TempMachineRoot root;
      testing::LogCapture log(root);
      migration.installNewest(root);
      const std::string newest = migration.endState(root);
      if (migration.name == "ConfigUpdater") {
        ASSERT_NE(newest.find(std::string("private key=") + kPrivateKey), std::string::npos)
            << newest;
      }
      const std::unique_ptr<IUpdater> updater = migration.make();
      ASSERT_TRUE(updater->SetVersion(edge.from).ok());

      const Error again = Update(*updater);

      EXPECT_TRUE(again.ok()) << migration.name << " from " << edge.from << ": " << again.Message()
                              << "\n"
                              << log.Log();
      EXPECT_EQ(migration.endState(root), newest) << migration.name << " from " << edge.from;
    }
  }
}

}  // namespace
}  // namespace corvqxia::updater
