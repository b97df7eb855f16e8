// The device control handlers on an emulated machine: what each stores, which flags it raises,
// whether it gives the computer back to its administrators and whether it closes the connection.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "lib/activity/activity.h"
#include "lib/auto_update/auto_update.h"
#include "lib/auto_update/update_runner.h"
#include "lib/crypto/base64.h"
#include "lib/crypto/encryption.h"
#include "lib/crypto/key2_manager.h"
#include "lib/crypto/master_key.h"
#include "lib/db/activity_db.h"
#include "lib/db/clean.h"
#include "lib/handler/handlers.h"
#include "lib/handler/leave_tenant.h"
#include "lib/handler/user_sync.h"
#include "lib/platform/emulated/accounts_state.h"
#include "lib/platform/file.h"
#include "lib/protocol/device.h"
#include "lib/protocol/tenant.h"
#include "lib/protocol/user.h"
#include "lib/runtime/device_status_store.h"
#include "lib/runtime/flag_watcher.h"
#include "lib/user/platform/user_platform.h"
#include "lib/utils/signal.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::handler {
namespace {

constexpr char kAdministrator[] = "Administrator";

// A connection that only records whether it was closed.
class FakeConnection : public websocket::ConnectionInterface {
 public:
  Result<websocket::WsMessage> ReadMessage() override { return Error::New("not read in tests"); }
  Error WriteMessage(websocket::MessageType /*type*/, std::string_view /*data*/) override {
    return {};
  }
  void Close() override { closed = true; }

  std::atomic<bool> closed{false};
};

// Counts the synchronisations asked for.
class FakeSyncService : public ISyncService {
 public:
  Error SyncUser(bool local) override {
    calls.push_back(local);
    return result;
  }

  std::vector<bool> calls;
  Error result;
};

class DeviceHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::emulated::InitAccounts().ok());
    ASSERT_TRUE(db::ActivityDb().Init().ok());
    conversation_.SetConn(connection_);
    db::RegisterCleanDBCallback("test", [this] {
      ++cleanups_;
      status_at_cleanup_ = runtime::GetDeviceStatus();
      administrator_at_cleanup_ = AdministratorEnabled();
      return Error();
    });
  }

  static void SetStatus(const std::string& status) {
    ASSERT_TRUE(runtime::SetDeviceStatus(status).ok());
  }

  static bool AdministratorEnabled() {
    Result<bool> enabled = user::UserInstance().GetEnabled(kAdministrator);
    return enabled.ok() && *enabled;
  }

  static std::size_t Events(const std::string& name) {
    std::vector<db::ActivityCtx> events;
    EXPECT_TRUE(db::ActivityDb().ListActivityCache(1000, events).ok());
    std::size_t count = 0;
    for (const db::ActivityCtx& event : events) count += event.Event == name ? 1 : 0;
    return count;
  }

  static bool Flag(int flag) { return runtime::Flags().Get(flag); }

  testing::TempMachineRoot root_;
  testing::LogCapture log_{root_, "lib_handler=5"};
  std::shared_ptr<FakeConnection> connection_ = std::make_shared<FakeConnection>();
  websocket::conversation conversation_{corvqxia::Context()};
  int cleanups_ = 0;
  std::string status_at_cleanup_;
  bool administrator_at_cleanup_ = false;
};

struct StatusCase {
  std::string title;
  std::string current;
  std::string reported;
  std::string want_status;
  std::size_t want_approved_events;
  bool want_tracked;
};

void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.title; }

class DeviceStatusTest : public DeviceHandlerTest,
                         public ::testing::WithParamInterface<StatusCase> {};

TEST_P(DeviceStatusTest, StoresTheStatusAndRaisesFlag2) {
  const StatusCase& c = GetParam();
  SetStatus(c.current);

  DeviceStatus().Handle(R"({"status":")" + c.reported + R"("})");

  EXPECT_EQ(runtime::GetDeviceStatus(), c.want_status);
  EXPECT_EQ(root_.ReadDataFile(runtime::kDeviceStatusFile), c.want_status);
  EXPECT_TRUE(Flag(runtime::kDeviceStatusReadyFlag));
  EXPECT_EQ(Events("agent_approved"), c.want_approved_events);
  EXPECT_EQ(root_.ReadDataFile("quit_manager").empty(), !c.want_tracked);
  EXPECT_EQ(cleanups_, 0);
  EXPECT_FALSE(connection_->closed);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, DeviceStatusTest,
    ::testing::Values(StatusCase{"UpdatedWhileStaged", "staged", "updated", "approved", 1, true},
                      StatusCase{"NonUpdatedWhileInit", "init", "non-updated", "approved", 1, true},
                      StatusCase{"UpdatedWhileApproved", "approved", "updated", "approved", 0,
                                 true},
                      StatusCase{"Staged", "approved", "staged", "staged", 0, false},
                      StatusCase{"Restricted", "approved", "restricted", "restricted", 0, false}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return info.param.title; });

TEST_F(DeviceHandlerTest, ConsoleRemovedQuitsAndCleansUpBeforeStoringRemoved) {
  SetStatus("approved");

  DeviceStatus().Handle(R"({"status":"console-removed"})");

  EXPECT_EQ(cleanups_, 1);
  EXPECT_EQ(status_at_cleanup_, "approved");
  EXPECT_TRUE(administrator_at_cleanup_);  // DoQuit ran before the clean-up
  EXPECT_EQ(runtime::GetDeviceStatus(), "removed");
  EXPECT_TRUE(Flag(runtime::kDeviceStatusReadyFlag));
  EXPECT_FALSE(connection_->closed);
}

TEST_F(DeviceHandlerTest, StatusThatCannotBeStoredLeavesFlag2Unset) {
  SetStatus("staged");
  ASSERT_TRUE(platform::RemoveFile(root_.DataPath(runtime::kDeviceStatusFile)).ok());
  ASSERT_TRUE(platform::CreateDirectories(root_.DataPath(runtime::kDeviceStatusFile)).ok());

  DeviceStatus().Handle(R"({"status":"staged"})");

  EXPECT_FALSE(Flag(runtime::kDeviceStatusReadyFlag));
  EXPECT_NE(log_.Log().find("level=error msg=\"Fail to SetDeviceStatus: "), std::string::npos)
      << log_.Log();
}

// A machine-bound key for the process and the master key as the cloud would send it.
class DeviceMetaKeyTest : public DeviceHandlerTest {
 protected:
  class FixedSystemUuid : public system::ISystemUuid {
   public:
    Result<std::string> GetSystemVolumeUuid() const override {
      return std::string("3f1c2a4e-8b7d-4e21-9a0c-5d6e7f809a1b");
    }
    Result<system::HardwareIdInfo> HwIdInfo() const override {
      return system::HardwareIdInfo{"SN-0001", "4C4C4544-0042-3510-8052-B4C04F4E3132"};
    }
  };

  void SetUp() override {
    DeviceHandlerTest::SetUp();
    root_.WriteDataFile("k2", R"({"version":1})");
    Result<std::unique_ptr<crypto::Key2Manager>> manager =
        crypto::NewKey2Manager(std::make_shared<FixedSystemUuid>());
    ASSERT_TRUE(manager.ok());
    ASSERT_TRUE((*manager)->Init().ok());
    crypto::SetProcessKey2Manager(std::move(*manager));
  }

  static std::string Sealed(const std::vector<std::uint8_t>& plain,
                            std::span<const std::uint8_t> key) {
    Result<std::vector<std::uint8_t>> sealed = crypto::Encrypt(plain, key);
    EXPECT_TRUE(sealed.ok());
    return sealed.ok() ? crypto::Base64Encode(*sealed) : "";
  }

  static std::string FromCloud(const std::vector<std::uint8_t>& master) {
    Result<crypto::SecretBytes> key2 = crypto::GetKey2();
    EXPECT_TRUE(key2.ok());
    return key2.ok() ? Sealed(master, *key2) : "";
  }

  static std::string Message(const std::string& key) { return R"({"key":")" + key + R"("})"; }

  // Whether the held master key opens `data`, sealed with `master`.
  static bool Opens(const std::vector<std::uint8_t>& master) {
    Result<std::vector<std::uint8_t>> sealed =
        crypto::Encrypt(std::vector<std::uint8_t>{'r', 'k'}, master);
    return sealed.ok() && crypto::MasterDecrypt(*sealed).ok();
  }

  const std::vector<std::uint8_t> master_ = std::vector<std::uint8_t>(32, 0x5A);
};

TEST_F(DeviceMetaKeyTest, GoodKeyIsHeldAndRaisesFlag1) {
  DeviceMetaKey().Handle(Message(FromCloud(master_)));

  EXPECT_TRUE(Flag(runtime::kMasterKeyReadyFlag));
  EXPECT_TRUE(Opens(master_));
  EXPECT_TRUE(log_.Logged("info", "master key ready"));
}

TEST_F(DeviceMetaKeyTest, BadKeyLeavesMasterKeyAndFlag1AsTheyWere) {
  DeviceMetaKey().Handle(Message(FromCloud(master_)));
  runtime::Flags().Unset({runtime::kMasterKeyReadyFlag});
  const std::vector<std::uint8_t> other_key(32, 0x11);

  for (const std::string& bad : {Sealed(std::vector<std::uint8_t>(32, 0x77), other_key),
                                 std::string("not base64!"), std::string()}) {
    DeviceMetaKey().Handle(Message(bad));
  }

  EXPECT_FALSE(Flag(runtime::kMasterKeyReadyFlag));
  EXPECT_TRUE(Opens(master_));
  EXPECT_EQ(log_.Count("info", "master key ready"), 1u);
  const std::string log = log_.Log();
  std::size_t failures = 0;
  for (std::size_t at = log.find("msg=\"DecryptMasterKey failed: "); at != std::string::npos;
       at = log.find("msg=\"DecryptMasterKey failed: ", at + 1)) {
    ++failures;
  }
  EXPECT_EQ(failures, 3u);
}

struct ErrorCase {
  std::string title;
  int code;
  std::string want_status;
  bool want_closed;
  bool want_quit;  // the administrators given back
  int want_cleanups;
};

void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.title; }

class ErrorHandlerTest : public DeviceHandlerTest,
                         public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorHandlerTest, ActsOnTheCode) {
  const ErrorCase& c = GetParam();
  SetStatus("approved");

  ErrorHandler(conversation_)
      .Handle(R"({"code":)" + std::to_string(c.code) + R"(,"message":"m","timestamp":1})");

  EXPECT_EQ(runtime::GetDeviceStatus(), c.want_status);
  EXPECT_EQ(Flag(runtime::kDeviceStatusReadyFlag), c.want_status != "approved");
  EXPECT_EQ(connection_->closed, c.want_closed);
  EXPECT_EQ(conversation_.isDone(), c.want_closed);
  EXPECT_EQ(AdministratorEnabled(), c.want_quit);
  EXPECT_EQ(cleanups_, c.want_cleanups);
  if (c.want_cleanups > 0) {
    EXPECT_EQ(status_at_cleanup_, c.want_status);
  }
  EXPECT_EQ(log_.Logged("warning", "Unknown error code: " + std::to_string(c.code)),
            c.want_status == "approved");
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ErrorHandlerTest,
    ::testing::Values(ErrorCase{"Removed", 3, "removed", true, true, 1},
                      ErrorCase{"DeviceUuidDuplicated", 4, "device_uuid_duplicated", true, true, 1},
                      ErrorCase{"Restricted", 5, "restricted", false, true, 0},
                      ErrorCase{"Unknown", 7, "approved", false, false, 0}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.title; });

TEST_F(DeviceHandlerTest, SetDeviceStatusAndDoQuitQuitsEvenWhenTheStatusCannotBeStored) {
  ASSERT_TRUE(platform::CreateDirectories(root_.DataPath(runtime::kDeviceStatusFile)).ok());

  setDeviceStatusAndDoQuit("removed");

  EXPECT_FALSE(Flag(runtime::kDeviceStatusReadyFlag));
  EXPECT_TRUE(AdministratorEnabled());
  EXPECT_NE(log_.Log().find("level=error msg=\"SetDeviceStatus: "), std::string::npos)
      << log_.Log();
}

// The status is stored and its outcome reported before the computer is released, and the computer
// is released also when the status cannot be stored.
TEST_F(DeviceHandlerTest, LeaveTenantStoresReportsThenReleases) {
  for (const bool storable : {true, false}) {
    SCOPED_TRACE(storable);
    SetStatus("approved");
    ASSERT_TRUE(user::UserInstance().SetEnabled(kAdministrator, false).ok());
    cleanups_ = 0;
    if (!storable) {
      ASSERT_TRUE(platform::RemoveFile(root_.DataPath(runtime::kDeviceStatusFile)).ok());
      ASSERT_TRUE(platform::CreateDirectories(root_.DataPath(runtime::kDeviceStatusFile)).ok());
    }
    std::vector<std::string> reports;
    LeaveTenant("device_signature_changed", [&](const Error& error) {
      reports.push_back(error ? "failed" : runtime::GetDeviceStatus());
      EXPECT_FALSE(AdministratorEnabled());
      EXPECT_EQ(cleanups_, 0);
    });
    EXPECT_EQ(reports, std::vector<std::string>{storable ? "device_signature_changed" : "failed"});
    EXPECT_TRUE(AdministratorEnabled());
    EXPECT_TRUE(administrator_at_cleanup_);  // released before the clean-up
    EXPECT_EQ(cleanups_, 1);
    if (!storable) {
      ASSERT_TRUE(platform::RemoveAll(root_.DataPath(runtime::kDeviceStatusFile)).ok());
    }
  }
}

struct NotifyCase {
  std::string title;
  std::string action;
  bool with_sync;
  bool verifier_ready;
  Error sync_result;
  bool want_closed;
  std::vector<bool> want_sync_calls;
  std::string want_level;  // of want_line; empty: nothing logged by the handler
  std::string want_line;
};

void PrintTo(const NotifyCase& c, std::ostream* out) { *out << c.title; }

class NotifyDeviceTest : public DeviceHandlerTest,
                         public ::testing::WithParamInterface<NotifyCase> {};

TEST_P(NotifyDeviceTest, ActsOnTheAction) {
  const NotifyCase& c = GetParam();
  auto sync = std::make_shared<FakeSyncService>();
  sync->result = c.sync_result;
  if (c.verifier_ready) runtime::Flags().Set({runtime::kVerifierReadyFlag});

  NotifyDevice(conversation_, c.with_sync ? sync : nullptr)
      .Handle(R"({"action":")" + c.action + R"("})");

  EXPECT_EQ(connection_->closed, c.want_closed);
  EXPECT_EQ(conversation_.isDone(), c.want_closed);
  EXPECT_EQ(sync->calls, c.want_sync_calls);
  if (!c.want_level.empty()) {
    EXPECT_TRUE(log_.Logged(c.want_level, c.want_line)) << log_.Log();
  }
}

const Error& SyncFailure() {
  static const Error error = Error::New("boom");
  return error;
}

INSTANTIATE_TEST_SUITE_P(
    Actions, NotifyDeviceTest,
    ::testing::Values(NotifyCase{"Remove", "remove", true, true, {}, true, {}, "", ""},
                      NotifyCase{"Approve", "approve", true, true, {}, true, {}, "", ""},
                      NotifyCase{"Restrict", "restrict", false, false, {}, true, {}, "", ""},
                      NotifyCase{"Unrestrict", "unrestrict", true, false, {}, true, {}, "", ""},
                      NotifyCase{"Fullsync", "fullsync", true, true, {}, false, {false}, "", ""},
                      NotifyCase{"FullsyncFails",
                                 "fullsync",
                                 true,
                                 true,
                                 SyncFailure(),
                                 false,
                                 {false},
                                 "error",
                                 "Fail to do Sync3, boom"},
                      NotifyCase{"FullsyncWithoutVerifier",
                                 "fullsync",
                                 true,
                                 false,
                                 {},
                                 false,
                                 {},
                                 "warning",
                                 "verifier DB not ready, no fullsync"},
                      NotifyCase{"FullsyncWithoutSyncService",
                                 "fullsync",
                                 false,
                                 true,
                                 {},
                                 false,
                                 {},
                                 "warning",
                                 "verifier DB not ready, no fullsync"},
                      NotifyCase{"Unknown",
                                 "reboot",
                                 true,
                                 true,
                                 {},
                                 false,
                                 {},
                                 "warning",
                                 "Unknown notify action: reboot"}),
    [](const ::testing::TestParamInfo<NotifyCase>& info) { return info.param.title; });

TEST_F(DeviceHandlerTest, TenantPublicKeyIsKeptAndRaisesFlag6) {
  EXPECT_EQ(TenantPublicKeyText(), "");
  // No key is no key: neither kept nor announced as ready.
  for (const char* empty : {"null", R"({"key":""})", "{}"}) {
    TenantPublicKey().Handle(empty);
    EXPECT_FALSE(Flag(runtime::kTenantKeyReadyFlag)) << empty;
  }
  EXPECT_EQ(log_.Count("error", "tenant public key is empty, ignored"), 3u);

  TenantPublicKey().Handle(R"({"key":"-----BEGIN PUBLIC KEY-----\nAAA\n"})");

  EXPECT_EQ(TenantPublicKeyText(), "-----BEGIN PUBLIC KEY-----\nAAA\n");
  EXPECT_TRUE(Flag(runtime::kTenantKeyReadyFlag));
  TenantPublicKey().Handle(R"({"key":""})");
  EXPECT_EQ(TenantPublicKeyText(), "-----BEGIN PUBLIC KEY-----\nAAA\n");
}

TEST_F(DeviceHandlerTest, TenantPublicKeyReaderSeesOldOrNewNeverAMix) {
  const std::string first(4096, 'a');
  const std::string second(4096, 'b');
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::thread reader([&] {
    while (!done) {
      const std::string seen = TenantPublicKeyText();
      if (!seen.empty() && seen != first && seen != second) ++mixed;
    }
  });
  for (int i = 0; i < 200; ++i) {
    TenantPublicKey().Handle(R"({"key":")" + (i % 2 == 0 ? first : second) + R"("})");
  }
  done = true;
  reader.join();

  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(TenantPublicKeyText(), second);
}

// The self-update of the upgrade handler tests: the running build 00401; the installer records
// its package in `started` and holds the update's worker until `release` fires.
auto_update::UpdaterOptions TestUpdates(std::vector<std::string>& started, const Signal& release) {
  return {.agentVersion = "1.0.0-00401",
          .limits = {},
          .cancel = corvqxia::Context(),
          .runInstaller = [&started, release](const std::string& path) {
            started.push_back(path);
            release.WaitFor(std::chrono::seconds(10));
            return Error();
          }};
}

std::string UpgradeData(const std::string& build, const std::string& checksum) {
  return R"({"major":"1","minor":"0","hotfix":"1","build_number":")" + build +
         R"(","url":"http://127.0.0.1:1/i.msi","checksum":")" + checksum + R"("})";
}

TEST_F(DeviceHandlerTest, DeviceUpgradeRunsTheSelfUpdateOffTheDispatcherOneAtATime) {
  ASSERT_TRUE(platform::CreateDirectories(root_.DataPath("installers")).ok());
  root_.WriteDataFile("installers/package.msi", "package");
  const std::string package = root_.DataPath("installers/package.msi");
  const Result<std::string> checksum = auto_update::getMd5(package);
  ASSERT_TRUE(checksum.ok());
  std::vector<std::string> started;
  Signal release;
  {
    WorkerGroup workers;
    auto_update::UpdateRunner updates(TestUpdates(started, release), workers);
    DeviceUpgrade handler(updates);
    handler.Handle(UpgradeData("00402", *checksum));
    // The first update is held in its installer: the handler has returned, a second is refused.
    handler.Handle(UpgradeData("00403", *checksum));
    EXPECT_TRUE(log_.Logged("error", "Failed to update, an update is already running"));
    release.Fire();
  }
  EXPECT_EQ(started, std::vector<std::string>{package});
  EXPECT_TRUE(log_.Logged("info", "deviceUpgrade from '401' to '402'"));
}

TEST_F(DeviceHandlerTest, DeviceUpgradeLogsTheSelfUpdatesFailure) {
  std::vector<std::string> started;
  {
    WorkerGroup workers;
    auto_update::UpdateRunner updates(TestUpdates(started, Signal()), workers);
    DeviceUpgrade(updates).Handle(UpgradeData("00402", "0123"));
  }
  EXPECT_NE(log_.Log().find("Failed to update, download to '"), std::string::npos) << log_.Log();
  EXPECT_TRUE(started.empty());
}

TEST_F(DeviceHandlerTest, DeviceUpgradeOfTheRunningBuildDoesNothing) {
  std::vector<std::string> started;
  {
    WorkerGroup workers;
    auto_update::UpdateRunner updates(TestUpdates(started, Signal()), workers);
    DeviceUpgrade(updates).Handle(UpgradeData("401", "0123"));
  }
  EXPECT_TRUE(log_.Logged("info", "deviceUpgrade version is the same as current version 401"));
  EXPECT_EQ(log_.Log().find("Failed to update"), std::string::npos);
  EXPECT_TRUE(started.empty());
}

TEST_F(DeviceHandlerTest, DummyOnlyLogs) {
  Dummy().Handle("not even JSON");

  EXPECT_TRUE(log_.Logged("debug", "Handle Dummy"));
}

websocket::conversation& TestConversation() {
  static websocket::conversation* conversation = new websocket::conversation(corvqxia::Context());
  return *conversation;
}

struct ParseCase {
  std::string title;
  std::function<void(std::string_view)> handle;
  std::function<Error(std::string_view)> decode;  // the decoder's error for the same data
  std::string prefix;                             // of the error line, before that error
};

template <typename Record>
std::function<Error(std::string_view)> DecoderOf() {
  return [](std::string_view data) {
    Record record;
    return protocol::DecodeJson(data, record);
  };
}

template <typename Handler, typename Record>
ParseCase Case(std::string title, std::string prefix) {
  return {std::move(title), [](std::string_view data) { Handler().Handle(data); },
          DecoderOf<Record>(), std::move(prefix)};
}

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.title; }

class ParseFailureTest : public DeviceHandlerTest,
                         public ::testing::WithParamInterface<ParseCase> {};

// Data that no handler's record accepts: wrong JSON types for every key, and text that is not
// JSON at all.
TEST_P(ParseFailureTest, IsLoggedAndDropped) {
  const ParseCase& c = GetParam();
  SetStatus("approved");
  const std::vector<std::string> bad_data = {
      R"({"key":1,"status":2,"major":3,"code":"x","action":4,"success":"y","userId":5,)"
      R"("minPasswordLen":"z","idType":6,"id":7,"event":8,"assigned_list":9})",
      "[1,", "\"text\""};

  for (const std::string& data : bad_data) c.handle(data);

  for (const std::string& data : bad_data) {
    const Error decoder_error = c.decode(data);
    ASSERT_TRUE(decoder_error) << data;
    EXPECT_EQ(log_.Count("error", c.prefix + decoder_error.Message()), 1u) << log_.Log();
  }
  EXPECT_EQ(runtime::GetDeviceStatus(), "approved");
  for (int flag : {runtime::kMasterKeyReadyFlag, runtime::kDeviceStatusReadyFlag,
                   runtime::kTenantKeyReadyFlag}) {
    EXPECT_FALSE(Flag(flag)) << flag;
  }
  EXPECT_FALSE(TestConversation().isDone());
  EXPECT_EQ(TenantPublicKeyText(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, ParseFailureTest,
    ::testing::Values(
        Case<DeviceMetaKey, protocol::DeviceMetaKeyMessage>("DeviceMetaKey",
                                                            "Fail to parse device meta key: "),
        Case<DeviceStatus, protocol::DeviceStatusMessage>("DeviceStatus",
                                                          "Fail to parse device status: "),
        ParseCase{"DeviceUpgrade",
                  [](std::string_view data) {
                    WorkerGroup workers;
                    auto_update::UpdateRunner updates(auto_update::UpdaterOptions(), workers);
                    DeviceUpgrade(updates).Handle(data);
                  },
                  DecoderOf<protocol::DeviceUpgrade>(), "Fail to parse device upgrade: "},
        ParseCase{"Error",
                  [](std::string_view data) { ErrorHandler(TestConversation()).Handle(data); },
                  DecoderOf<protocol::ErrorMessage>(), "Fail to parse error: "},
        ParseCase{
            "NotifyDevice",
            [](std::string_view data) { NotifyDevice(TestConversation(), nullptr).Handle(data); },
            DecoderOf<protocol::NotifyDeviceMessage>(), "Fail to parse notify device: "},
        Case<TenantPublicKey, protocol::TenantKeyMessage>("TenantPublicKey",
                                                          "fail to parse tenant public key: "),
        Case<TenantPasswordPolicy, protocol::TenantPasswordPolicyMessage>("TenantPasswordPolicy",
                                                                          ""),
        Case<UserRegenOTP, protocol::UserRegenOTPMessage>("UserRegenOTP",
                                                          "fail to parse user regen otp: "),
        Case<UserResetPassword, protocol::UserResetPasswordMessage>("UserResetPassword",
                                                                    "fail to parse: "),
        Case<UserVerifyOTP, protocol::UserVerifyOTPMessage>("UserVerifyOTP", ""),
        ParseCase{"UserChange",
                  [](std::string_view data) {
                    UserChange(ProcessUserSyncEnv(TestConversation())).Handle(data);
                  },
                  DecoderOf<protocol::UserChangeMessage>(), "Fail to parse user change: "},
        ParseCase{"GroupChange", [](std::string_view data) { GroupChange(nullptr).Handle(data); },
                  DecoderOf<protocol::GroupChangeMessage>(), "Fail to parse group change: "},
        ParseCase{
            "LicenseChanged",
            [](std::string_view data) { LicenseChanged(nullptr, db::RandomDb()).Handle(data); },
            DecoderOf<protocol::LicenseChangedMessage>(), "Fail to parse license change: "}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.title; });

}  // namespace
}  // namespace corvqxia::handler
