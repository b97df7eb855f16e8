// The installation, checked with the agent's own code: key2 and the private key load, the master
// key opens random.db, the connection finds its inputs and the device signature is unchanged.

#include "tools/provision/provision.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib/crypto/key2_manager.h"
#include "lib/crypto/master_key.h"
#include "lib/db/random_db.h"
#include "lib/device_uuid/device_uuid.h"
#include "lib/runtime/config_manager.h"
#include "lib/system/manager.h"
#include "lib/updater/provision.h"
#include "lib/websocket/connection.h"
#include "lib/websocket/sign/sign.h"
#include "tests/fixtures/test_keys.h"
#include "tests/support/log_capture.h"
#include "tests/support/native_machine.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::tools::provision {
namespace {

const std::vector<std::string> kWrittenFiles = {
    "tenant",           "domain",         "k2",        "private.key",     "device_status",
    "device_signature", "config_version", "random.db", "randomdb_version"};

ProvisionOptions Options() {
  return {.tenant = "t1", .domain = "cloud.example:8443", .machine = "emulated", .admin_group = ""};
}

// The agent's key2 manager over the machine's probes, installed and initialised as at start-up.
void StartKey2AsTheAgent() {
  Result<std::unique_ptr<crypto::Key2Manager>> manager =
      crypto::NewKey2Manager(std::make_shared<system::Manager>());
  ASSERT_TRUE(manager.ok()) << manager.error().Message();
  crypto::SetProcessKey2Manager(std::move(*manager));
  const Error init = crypto::Init();
  ASSERT_TRUE(init.ok()) << init.Message();
}

class ProvisionTest : public ::testing::Test {
 protected:
  EnrolmentRecord Install(const ProvisionOptions& options = Options()) {
    Result<EnrolmentRecord> record = Provision(options);
    EXPECT_TRUE(record.ok()) << record.error().Message();
    return record.ok() ? *record : EnrolmentRecord{};
  }

  testing::TempMachineRoot machine_;
  testing::LogCapture logs_{machine_};
};

TEST_F(ProvisionTest, TheAgentConnectsWithTheInstalledSettingsAndSignsWithTheEnrolledKey) {
  const EnrolmentRecord record = Install();
  EXPECT_EQ(record.tenant, "t1");
  StartKey2AsTheAgent();

  const Result<websocket::ConnectionInfo> info = websocket::collectConnectionInfo();
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_EQ(info->tenant, "t1");
  EXPECT_EQ(info->domain, "cloud.example:8443");

  // What the cloud checks: the opening request's signature under the enrolled public key.
  const std::string sign_string = "GET /ws/v1/websocket  ";
  const Result<std::string> signature =
      websocket::sign::RsaSignWithSha256(crypto::AsText(info->private_key), sign_string);
  ASSERT_TRUE(signature.ok()) << signature.error().Message();
  EXPECT_EQ(signature->size(), 256u);  // a 2048-bit key
  EXPECT_TRUE(fixtures::VerifyRsaSha256(record.public_key, sign_string, *signature));
  EXPECT_FALSE(fixtures::VerifyRsaSha256(fixtures::SharedTestRsaKey().public_key_pem, sign_string,
                                         *signature));
}

TEST_F(ProvisionTest, Key2IsBoundToTheVolumeBySaltAndStaysTheSameAcrossStarts) {
  Install();
  crypto::Key2Info info;
  ASSERT_TRUE(info.LoadFromFile(machine_.DataPath("k2")).ok());
  EXPECT_EQ(info.Version, 2);
  EXPECT_EQ(info.Salt.size(), crypto::kKey2SaltSize);
  EXPECT_TRUE(info.Body.empty());

  // Two starts of the agent derive the same key2.
  StartKey2AsTheAgent();
  const Result<crypto::SecretBytes> first = crypto::GetKey2();
  StartKey2AsTheAgent();
  const Result<crypto::SecretBytes> second = crypto::GetKey2();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(*first, *second);
}

TEST_F(ProvisionTest, TheDeviceMetaKeyOpensTheRandomKeyOfRandomDb) {
  const EnrolmentRecord record = Install();
  StartKey2AsTheAgent();
  const Error decrypted = crypto::DecryptMasterKey(record.device_meta_key);
  ASSERT_TRUE(decrypted.ok()) << decrypted.Message();

  ASSERT_TRUE(db::RandomDb().Init().ok());
  const Result<std::vector<std::uint8_t>> sealed = db::RandomDb().RandomKeyByMaster();
  ASSERT_TRUE(sealed.ok()) << sealed.error().Message();
  const Result<std::unique_ptr<crypto::Protector>> random_key = crypto::MasterDecrypt(*sealed);
  ASSERT_TRUE(random_key.ok()) << random_key.error().Message();
  EXPECT_EQ((*random_key)->raw().size(), updater::kRandomKeySize);

  EXPECT_EQ(machine_.ReadDataFile("config_version"), "6");
  EXPECT_EQ(machine_.ReadDataFile("randomdb_version"), "2");
}

TEST_F(ProvisionTest, TheStoredSignatureIsTheMachinesAndItsBiosUuidIsTheEnrolledDevice) {
  const EnrolmentRecord record = Install();
  const device_uuid::SignatureCheck check = device_uuid::checkDeviceSignature();
  ASSERT_TRUE(check.error.ok()) << check.error.Message();
  EXPECT_FALSE(check.changed);
  EXPECT_FALSE(record.device_uuid.empty());
  EXPECT_EQ(device_uuid::CurrentSignature().BiosUuid, record.device_uuid);
  EXPECT_EQ(device_uuid::CurrentSignature().Version, 1);
}

// The native machine of the computer running the test, installed and started as the agent starts:
// its facts bind key2 and sign the device, its file protection is the agent's, and the emulated
// file encryption is never asked: a damaged efs.json, which makes the emulated machine refuse every
// existing database, stays as it was and stops nothing.
TEST_F(ProvisionTest, TheNativeMachineInstallsAndStartsWithoutTheFileEncryption) {
  testing::NativeMachine native;
  const std::filesystem::path efs = machine_.root() + "/Windows/System32/config/efs.json";
  std::filesystem::create_directories(efs.parent_path());
  std::ofstream(efs) << "[";
  ProvisionOptions options = Options();
  options.machine = "native";
  const EnrolmentRecord record = Install(options);
  Result<std::string> protection = runtime::GetConfig(runtime::kFileProtectionConfig);
  ASSERT_TRUE(protection.ok()) << protection.error().Message();
  EXPECT_EQ(*protection, "agent");

  StartKey2AsTheAgent();
  const Error decrypted = crypto::DecryptMasterKey(record.device_meta_key);
  ASSERT_TRUE(decrypted.ok()) << decrypted.Message();
  ASSERT_TRUE(db::RandomDb().Init().ok());
  EXPECT_TRUE(db::RandomDb().RandomKeyByMaster().ok());
  const device_uuid::SignatureCheck check = device_uuid::checkDeviceSignature();
  ASSERT_TRUE(check.error.ok()) << check.error.Message();
  EXPECT_FALSE(check.changed);
  EXPECT_EQ(device_uuid::CurrentSignature().BiosUuid, record.device_uuid);
  EXPECT_EQ(testing::ReadWholeFile(efs.string()), "[");
}

TEST_F(ProvisionTest, WritesTheStatusAndEveryFileForTheOwnerOnly) {
  struct Case {
    std::string status;  // the option; empty for the default
    std::string stored;
  };
  for (const Case& c : {Case{"", "newly_installed"}, Case{"approved", "approved"}}) {
    ProvisionOptions options = Options();
    if (!c.status.empty()) options.status = c.status;
    options.force = true;
    Install(options);
    EXPECT_EQ(machine_.ReadDataFile("device_status"), c.stored);
    for (const std::string& name : kWrittenFiles) {
      const std::filesystem::perms mode =
          std::filesystem::status(machine_.DataPath(name)).permissions() &
          std::filesystem::perms::all;
      EXPECT_EQ(mode, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
          << name;
    }
    EXPECT_TRUE(std::filesystem::is_directory(machine_.DataPath("log")));
  }
}

TEST_F(ProvisionTest, RefusesBadOptionsAndAnExistingInstallationWithoutForce) {
  struct Case {
    std::string name;
    ProvisionOptions options;
    std::string error;  // a part of the message; empty when the installation succeeds
  };
  const auto with = [](auto change) {
    ProvisionOptions options = Options();
    change(options);
    return options;
  };
  const std::vector<Case> refused = {
      {"no tenant", with([](auto& o) { o.tenant.clear(); }), "no tenant: give --tenant"},
      {"no domain", with([](auto& o) { o.domain.clear(); }), "no domain: give --domain"},
      {"no machine", with([](auto& o) { o.machine.clear(); }),
       "bad machine: unknown machine kind \"\" (expected \"native\" or \"emulated\"); give "
       "--machine native or --machine emulated"},
      {"unknown machine", with([](auto& o) { o.machine = "Windows"; }),
       "unknown machine kind \"Windows\""},
      {"scheme", with([](auto& o) { o.domain = "wss://cloud.example"; }), "bad domain"},
      {"path", with([](auto& o) { o.domain = "cloud.example/ws"; }), "bad domain"},
      {"user", with([](auto& o) { o.domain = "me@cloud.example"; }), "bad domain"},
      {"bad port", with([](auto& o) { o.domain = "cloud.example:99999"; }), "bad domain"},
      {"empty port", with([](auto& o) { o.domain = "cloud.example:"; }), "bad domain"},
      {"blank", with([](auto& o) { o.domain = "cloud example"; }), "bad domain"},
      {"no status", with([](auto& o) { o.status.clear(); }), "no status"},
      // Too long for the agent's opening request: the tenant (49,074 bytes as a JSON string at
      // most) and the host (255 bytes).
      {"long tenant", with([](auto& o) { o.tenant.assign(49075, 't'); }), "tenant too long"},
      {"long tenant once escaped", with([](auto& o) { o.tenant.assign(8180, '&'); }),
       "tenant too long"},
      {"long host", with([](auto& o) { o.domain = std::string(256, 'h') + ":8443"; }),
       "domain too long"},
  };
  for (const Case& c : refused) {
    const Result<EnrolmentRecord> record = Provision(c.options);
    ASSERT_FALSE(record.ok()) << c.name;
    EXPECT_NE(record.error().Message().find(c.error), std::string::npos)
        << c.name << ": " << record.error().Message();
    for (const std::string& name : kWrittenFiles) {
      EXPECT_FALSE(std::filesystem::exists(machine_.DataPath(name))) << c.name << ": " << name;
    }
  }

  // Accepted forms of the domain.
  for (const std::string domain : {"cloud.example", "127.0.0.1:8443", "[::1]:8443"}) {
    ProvisionOptions options = Options();
    options.domain = domain;
    options.force = true;
    Install(options);
    EXPECT_EQ(machine_.ReadDataFile("domain"), domain);
  }
  // The longest tenant and host that can be sent.
  ProvisionOptions longest = Options();
  longest.tenant.assign(49074, 't');
  longest.domain = std::string(255, 'h') + ":8443";
  longest.force = true;
  Install(longest);
  EXPECT_EQ(machine_.ReadDataFile("tenant"), longest.tenant);
}

TEST_F(ProvisionTest, AnExistingInstallationIsKeptUnlessForced) {
  const EnrolmentRecord first = Install();
  const std::string key_file = machine_.ReadDataFile("private.key");
  machine_.WriteDataFile("log/service.log", "earlier run\r\n");

  const Result<EnrolmentRecord> again = Provision(Options());
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().Message().find("already installed"), std::string::npos);
  EXPECT_NE(again.error().Message().find("--force"), std::string::npos);
  EXPECT_EQ(machine_.ReadDataFile("private.key"), key_file);

  // One file of an installation is enough to count as one.
  std::filesystem::remove_all(machine_.DataFolder());
  std::filesystem::create_directories(machine_.DataPath("log"));
  machine_.WriteDataFile("random.db", "");
  EXPECT_FALSE(Provision(Options()).ok());

  ProvisionOptions forced = Options();
  forced.force = true;
  const EnrolmentRecord second = Install(forced);
  EXPECT_NE(second.public_key, first.public_key);
  EXPECT_EQ(second.device_uuid, first.device_uuid);
  StartKey2AsTheAgent();
  EXPECT_TRUE(crypto::DecryptMasterKey(second.device_meta_key).ok());
  EXPECT_FALSE(crypto::DecryptMasterKey(first.device_meta_key).ok());
}

TEST_F(ProvisionTest, ADataFolderWithOnlyLogsIsNotAnInstallation) {
  machine_.WriteDataFile("log/install.log", "installer\r\n");
  machine_.WriteDataFile("component.debug", "lib_db=5\n");
  Install();
  EXPECT_EQ(machine_.ReadDataFile("log/install.log"), "installer\r\n");
  EXPECT_EQ(machine_.ReadDataFile("component.debug"), "lib_db=5\n");
}

}  // namespace
}  // namespace corvqxia::tools::provision
