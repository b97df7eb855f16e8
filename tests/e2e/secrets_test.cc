// No secret in the clear: the whole flow of a device (enrolment and approval, directory users
// mirrored, sign-ins online and offline, an activation with a one-time password, a password reset,
// a script command) runs while the test collects every secret it knows or can read from the
// cloud, and the cloud's administration token; then every file of the deployment (machine root with
// its logs and encrypted databases, the cloud's state and output, the agent's and the tools'
// output) is searched for each of them. Only the cloud's own database files hold the cloud's
// secrets, by design.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lib/crypto/base64.h"
#include "lib/crypto/encryption.h"
#include "lib/crypto/key2_manager.h"
#include "lib/crypto/secret_bytes.h"
#include "lib/system/manager.h"
#include "tests/e2e/deployment.h"
#include "tests/e2e/secret_scan.h"

namespace corvqxia::e2e {
namespace {

namespace json = boost::json;

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kIterations = 1000;
constexpr char kAlicePassword[] = "alice correct horse";
constexpr char kCarolPassword[] = "carol first password";
constexpr char kDaveOldPassword[] = "dave expired password";
constexpr char kDaveNewPassword[] = "dave renewed password";
constexpr char kErinPassword[] = "erin mirrored password";
// What users mistyped: secrets all the same.
constexpr char kWrongPassword[] = "alice mistyped horse";
constexpr char kWrongOTP[] = "58203917";

constexpr char kDataFolder[] = "ProgramData/Corvanta/QXIdentityAgent";
// component.debug with the trace level for the logger of every component.
constexpr char kTraceEveryComponent[] =
    "lib_activity_service=6\nlib_auto_update=6\nlib_chanel_manager=6\nlib_command=6\n"
    "lib_crypto=6\nlib_db=6\nlib_device_uuid=6\nlib_handler=6\nlib_ipc=6\n"
    "lib_login_manager=6\nlib_quit_manager=6\nlib_service=6\nlib_system=6\nlib_updater=6\n"
    "lib_user=6\nlib_user_platform=6\nlib_utils=6\nlib_websocket=6\n";

// The kinds of secret.
constexpr char kPassword[] = "password";
constexpr char kOTP[] = "one-time password";
constexpr char kSalt[] = "salt";
constexpr char kVerifier[] = "verifier";
constexpr char kRandomKey[] = "random key";
constexpr char kTenantKey[] = "tenant private key";
constexpr char kDeviceMetaKey[] = "device meta key";
constexpr char kMasterKey[] = "master key";
constexpr char kKey2[] = "key2";
constexpr char kDeviceKey[] = "device private key";
constexpr char kAdminToken[] = "administration token";

class SecretsTest : public ::testing::Test {
 protected:
  // Runs corvqxia-signin with --json and the passwords `lines` on its standard input; expects
  // the exit code `expected` and keeps what it printed for the scan (a verb that hands out a secret
  // of `reveals` may print it).
  json::value signin(std::vector<std::string> arguments, const std::vector<std::string>& lines = {},
                     const std::string& reveals = "", int expected = kExitOk) {
    arguments.insert(arguments.begin(), {"--json", "--password-stdin"});
    std::string input;
    for (const std::string& line : lines) input += line + "\n";
    const Deployment::ToolRun run = deployment_.Signin(arguments, input);
    EXPECT_EQ(run.exit_code, expected) << arguments[2];
    const std::string name =
        "corvqxia-signin " + arguments[2] + " #" + std::to_string(outputs_.size() / 2);
    const std::set<std::string> allowed =
        reveals.empty() ? std::set<std::string>{} : std::set<std::string>{reveals};
    outputs_.push_back({name + " (standard output)", run.out, allowed});
    outputs_.push_back({name + " (standard error)", run.err, allowed});
    std::error_code ignored;
    return json::parse(run.out, ignored);
  }

  // Collects the secrets of the cloud's database: salts, verifiers and one-time passwords of the
  // users, the tenants' private keys. Called at several points, so that replaced ones are known.
  void collectCloudSecrets() {
    // tenants.json comes with the first tenant key.
    for (const char* file : {"/users.json", "/tenants.json"}) {
      std::error_code missing;
      collectFrom(json::parse(ReadFile(deployment_.cloud_state() + file), missing));
    }
  }

  void collectFrom(const json::value& value) {
    if (const json::array* array = value.if_array()) {
      for (const json::value& item : *array) collectFrom(item);
      return;
    }
    const json::object* object = value.if_object();
    if (object == nullptr) return;
    for (const auto& [key, member] : *object) {
      const std::string found = JsonText(member);
      if (key == "srpSalt" && !found.empty()) {
        EXPECT_TRUE(secrets_.AddEncoded(kSalt, found, "hex"));
      } else if (key == "srpVerifier" && !found.empty()) {
        EXPECT_TRUE(secrets_.AddEncoded(kVerifier, found, "hex"));
      } else if (key == "otp") {
        secrets_.Add(kOTP, found);
      } else if (key == "privateKey" && !found.empty()) {
        EXPECT_TRUE(secrets_.AddEncoded(kTenantKey, found, "base64"));
      } else {
        collectFrom(member);
      }
    }
  }

  // The device meta key of the enrolment record, and what it opens: key2 (derived from the
  // machine as the agent derives it), the master key and the device's private key.
  void collectDeviceKeys() {
    const std::string meta =
        JsonText(json::parse(ReadFile(deployment_.folder() + "/enrolment.json"))
                     .as_object()
                     .at("device_meta_key"));
    ASSERT_TRUE(secrets_.AddEncoded(kDeviceMetaKey, meta, "base64"));
    ASSERT_EQ(::setenv("CORVQXIA_MACHINE_ROOT", deployment_.machine_root().c_str(), 1), 0);
    Result<std::unique_ptr<crypto::Key2Manager>> key2_manager =
        crypto::NewKey2Manager(std::make_shared<system::Manager>());
    ASSERT_TRUE(key2_manager.ok()) << key2_manager.error().Message();
    ASSERT_FALSE((*key2_manager)->Init());
    Result<crypto::SecretBytes> key2 = (*key2_manager)->GetKey2();
    ASSERT_TRUE(key2.ok()) << key2.error().Message();
    secrets_.Add(kKey2, crypto::AsText(*key2));
    Result<crypto::SecretBytes> sealed = crypto::Base64Decode(meta);
    ASSERT_TRUE(sealed.ok());
    Result<crypto::SecretBytes> master = crypto::Decrypt(*sealed, *key2);
    ASSERT_TRUE(master.ok()) << master.error().Message();
    secrets_.Add(kMasterKey, crypto::AsText(*master));
    Result<crypto::SecretBytes> device_key = (*key2_manager)->GetPrivateKey();
    ASSERT_TRUE(device_key.ok()) << device_key.error().Message();
    ASSERT_TRUE(secrets_.AddEncoded(kDeviceKey, crypto::AsText(*device_key), "base64"));
  }

  // Waits until the local account `name` has the full name `full_name`.
  bool mirrored(const std::string& name, const std::string& full_name) {
    return WaitUntil(
        [&] {
          const json::value accounts = json::parse(deployment_.Machine({"account", "list"}));
          for (const json::value& account : accounts.as_array()) {
            if (JsonText(account.at("name")) == name)
              return JsonText(account.at("full_name")) == full_name;
          }
          return false;
        },
        kSettleLimit);
  }

  struct Output {
    std::string name;
    std::string content;
    std::set<std::string> allowed;
  };

  Deployment deployment_{"init", true, {"--password-iterations", std::to_string(kIterations)}};
  SecretScan secrets_;
  std::vector<Output> outputs_;
};

TEST_F(SecretsTest, NoSecretOfTheWholeFlowIsWrittenOutsideTheEncryptedDatabases) {
  // What the processes printed may hold the secret the test finds: it is not shown.
  deployment_.QuietOnFailure();
  for (const char* password : {kAlicePassword, kCarolPassword, kDaveOldPassword, kDaveNewPassword,
                               kErinPassword, kWrongPassword}) {
    secrets_.Add(kPassword, password);
  }
  secrets_.Add(kOTP, kWrongOTP);
  ASSERT_TRUE(secrets_.AddEncoded(kAdminToken, deployment_.admin_token(), "hex"));
  deployment_.AddUser({{"id", "u-alice"}, {"username", "alice"}, {"password", kAlicePassword}});
  deployment_.AddUser(
      {{"id", "u-carol"}, {"username", "carol"}, {"userStatus", "PasswordPending"}});
  deployment_.AddUser({{"id", "u-dave"},
                       {"username", "dave"},
                       {"userStatus", "PasswordExpired"},
                       {"password", kDaveOldPassword}});
  deployment_.AddUser({{"id", "u-erin"},
                       {"username", "erin"},
                       {"displayName", "Erin Eve"},
                       {"password", kErinPassword}});
  deployment_.Machine({"account", "add", "erin"});
  const HttpAnswer command =
      deployment_.Admin("POST", "/commands",
                        json::serialize(json::object{{"tenant", Deployment::kTenant},
                                                     {"id", "c-secrets"},
                                                     {"type", "batch"},
                                                     {"script", "echo ran"},
                                                     {"timeout", 30}}));
  ASSERT_EQ(command.status, 201) << command.body;

  // Every component logs all it can: what a debugging operator reads must not hold a secret either.
  std::ofstream(deployment_.machine_root() + "/" + kDataFolder + "/component.debug")
      << kTraceEveryComponent;
  ASSERT_TRUE(deployment_.StartApproved());
  collectDeviceKeys();
  collectCloudSecrets();
  EXPECT_TRUE(mirrored("erin", "Erin Eve"));

  // Online sign-ins, and the random key.
  signin({"auth", "alice"}, {kAlicePassword});
  signin({"auth", "alice"}, {kWrongPassword}, "", kExitRefused);
  const json::value key = signin({"random-key", "alice"}, {kAlicePassword}, kRandomKey);
  ASSERT_TRUE(key.at("key").is_string()) << key;
  ASSERT_TRUE(secrets_.AddEncoded(kRandomKey, JsonText(key.at("key")), "base64"));

  // An activation with a one-time password, after asking for a new one.
  signin({"regen-otp", "u-carol"});
  const std::string otp = JsonText(deployment_.Admin("GET", "/users/u-carol/otp").Json().at("otp"));
  secrets_.Add(kOTP, otp);
  collectCloudSecrets();
  signin({"verify-otp", "u-carol", kWrongOTP}, {}, "", kExitRefused);
  signin({"verify-otp", "u-carol", otp});
  signin({"activate", "carol", "--otp", otp, "--iterations", std::to_string(kIterations)},
         {kCarolPassword});
  signin({"auth", "carol"}, {kCarolPassword});

  // The reset of an expired password.
  signin({"reset-password", "dave"}, {kDaveOldPassword, kDaveNewPassword});
  signin({"auth", "dave"}, {kDaveNewPassword});
  collectCloudSecrets();

  // A script command.
  ASSERT_TRUE(WaitUntil(
      [&] {
        deployment_.Admin("POST", "/commands/c-secrets/start");
        return WaitUntil(
            [&] {
              const json::value results =
                  deployment_.Admin("GET", "/commands/c-secrets/results").Json();
              return results.is_array() && !results.as_array().empty();
            },
            std::chrono::seconds(3));
      },
      kSettleLimit));

  // Offline sign-ins from the local stores.
  signin({"set-connected", "off"});
  ASSERT_TRUE(WaitUntil([&] { return signin({"status"}).at("websocket_connected") == false; },
                        kSettleLimit));
  signin({"auth", "alice"}, {kAlicePassword});
  signin({"auth", "dave"}, {kDaveNewPassword});
  signin({"auth", "dave"}, {kWrongPassword}, "", kExitRefused);
  signin({"random-key", "alice"}, {kAlicePassword}, kRandomKey);

  // The databases' journals exist while the agent runs.
  std::vector<SecretScan::Finding> findings = secrets_.ScanFolder(deployment_.machine_root(), {});
  // Everything written and flushed.
  ASSERT_EQ(deployment_.StopAgent(), 0);
  deployment_.StopCloud();
  collectCloudSecrets();

  // The search finds what it looks for: the cloud's database holds its secrets.
  std::set<std::string> in_database;
  for (const SecretScan::Finding& finding :
       secrets_.Scan("users.json", ReadFile(deployment_.cloud_state() + "/users.json"))) {
    in_database.insert(finding.kind);
  }
  EXPECT_TRUE(in_database.contains(kSalt) && in_database.contains(kVerifier));

  std::vector<SecretScan::Finding> found =
      secrets_.ScanFolder(deployment_.folder(),
                          {// The cloud's database.
                           {"cloud/admin-token", {kAdminToken}},
                           {"cloud/users.json", {kSalt, kVerifier, kOTP}},
                           {"cloud/tenants.json", {kTenantKey}},
                           {"cloud/devices.json", {kDeviceMetaKey}},
                           // The enrolment record that the installation hands the cloud.
                           {"enrolment.json", {kDeviceMetaKey}}});
  findings.insert(findings.end(), found.begin(), found.end());
  for (const Output& output : outputs_) {
    found = secrets_.Scan(output.name, output.content, output.allowed);
    findings.insert(findings.end(), found.begin(), found.end());
  }
  EXPECT_TRUE(findings.empty()) << Describe(findings);
}

}  // namespace
}  // namespace corvqxia::e2e
