#include "lib/service/program.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/db/activity_db.h"
#include "lib/db/clean.h"
#include "lib/db/command_db.h"
#include "lib/db/random_db.h"
#include "lib/device_uuid/device_uuid.h"
#include "lib/platform/emulated/machine_init.h"
#include "lib/platform/named_pipe.h"
#include "lib/runtime/device_status_store.h"
#include "lib/service/conf.h"
#include "lib/service/ipc.h"
#include "tests/support/pipe_client.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::service {
namespace {

using namespace std::chrono_literals;
using testing::TempMachineRoot;

// The machine and the migration versions of an installation of this build, so that start-up
// selects the machine and passes the migrations.
void WriteCurrentInstallation(const TempMachineRoot& machine) {
  machine.WriteDataFile("machine", "emulated");
  machine.WriteDataFile("config_version", "6");
  machine.WriteDataFile("randomdb_version", "2");
}

// What the start-up told the service manager.
class RecordingStatus final : public platform::ServiceStatus {
 public:
  void Ready() override { record("ready"); }
  void StartUpStopped(const std::string& reason) override { record("stopped: " + reason); }

  // Waits for the start-up on its own thread to report.
  std::vector<std::string> WaitForReports() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reports().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return reports();
  }

  std::vector<std::string> reports() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return reports_;
  }

 private:
  void record(std::string report) {
    std::lock_guard<std::mutex> hold(mutex_);
    reports_.push_back(std::move(report));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> reports_;
};

class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() { WriteCurrentInstallation(machine_); }

  std::string ServiceLog() const { return machine_.ReadDataFile("log/service.log"); }
  bool Logged(const std::string& text) const {
    return ServiceLog().find(text) != std::string::npos;
  }
  // Waits for the start-up sequence on its own thread to log `text`.
  bool WaitUntilLogged(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!Logged(text)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Makes the emulated machine and stores its signature as the installation does, with
  // `bios_uuid` in place of the collected one when given.
  void InstallMachine(const std::string& bios_uuid = "") const {
    ASSERT_TRUE(platform::emulated::InitMachine().ok());
    Result<device_uuid::DeviceSignature> signature = device_uuid::CollectDeviceSignature(1);
    ASSERT_TRUE(signature.ok()) << signature.error().Message();
    if (!bios_uuid.empty()) signature->BiosUuid = bios_uuid;
    ASSERT_TRUE(
        device_uuid::SaveToFile(machine_.DataPath(device_uuid::kSignatureFileName), *signature)
            .ok());
  }

  // cmd.db of the machine, opened beside the service's own store.
  std::unique_ptr<db::CommandDB> CommandStore() const {
    Result<std::unique_ptr<db::CommandDB>> store = db::NewCommandDb(machine_.DataPath("cmd.db"));
    EXPECT_TRUE(store.ok()) << store.error().Message();
    return store.ok() ? std::move(*store) : nullptr;
  }

  TempMachineRoot machine_;
  Context abort_;
  WorkerGroup workers_;
  RecordingStatus status_;
};

TEST(LoadServiceConfigTest, NamesTheService) {
  const platform::ServiceConfig config = LoadServiceConfig();
  EXPECT_EQ(config.name, "corvqxia-service");
  EXPECT_EQ(config.display_name, "Corvanta DU Dozavavu Agent Service");
  EXPECT_EQ(config.description, config.display_name);
}

TEST_F(ProgramTest, FreshInstallationNeedsARebootThenStopMakesItInit) {
  InstallMachine();
  machine_.WriteDataFile("device_status", "newly_installed");
  Program program(abort_, workers_, 5s);
  ASSERT_TRUE(program.Start(status_).ok());
  // The cloud workers run until the stop.
  ASSERT_TRUE(WaitUntilLogged("msg=\"[websocketThreads] start\""));
  EXPECT_EQ(status_.WaitForReports(), std::vector<std::string>{"ready"});
  EXPECT_EQ(machine_.ReadDataFile("device_status"), "reboot_needed");
  EXPECT_TRUE(Logged("msg=\"====== Start service: 1.0.0-00401 ======\""));
  EXPECT_TRUE(Logged("msg=\"Service start with status 'newly_installed'\""));
  EXPECT_NE(machine_.ReadDataFile("log/stderr.txt").find("\n\nInit at "), std::string::npos);

  EXPECT_TRUE(program.Stop().ok());
  EXPECT_TRUE(abort_.Cancelled());
  EXPECT_EQ(machine_.ReadDataFile("device_status"), "init");
  EXPECT_TRUE(Logged("msg=\"Service stopping ...\""));
  EXPECT_TRUE(Logged("msg=\"====== Stop service: 1.0.0-00401 ======\""));
  EXPECT_FALSE(Logged("stopping service timeout"));
  EXPECT_TRUE(Logged("msg=\"[websocketThreads] stopped\""));
}

TEST_F(ProgramTest, StartEmptiesTheInstallersFolder) {
  machine_.WriteDataFile("device_status", "init");
  std::filesystem::create_directories(machine_.DataPath("installers/old"));
  machine_.WriteDataFile("installers/old/agent.msi", "msi");
  // Cancelled before the start: the workers end at once and run returns.
  abort_.Cancel();
  Program program(abort_, workers_, 1s);
  program.run(status_);
  EXPECT_FALSE(std::filesystem::exists(machine_.DataPath("installers")));
}

TEST_F(ProgramTest, StatusTransitionsAtStart) {
  struct Case {
    const char* before;
    const char* after;
  };
  for (const Case& c : {Case{"reboot_needed", "init"}, Case{"approved", "approved"},
                        Case{"approved\n", "approved\n"}, Case{"staged", "staged"}}) {
    TempMachineRoot machine;
    WriteCurrentInstallation(machine);
    machine.WriteDataFile("device_status", c.before);
    Context cancelled;
    cancelled.Cancel();
    Program program(cancelled, workers_, 1s);
    program.run(status_);
    // The status step was reached: the status it loaded differs from the last row's. Only then
    // does an unchanged file count.
    EXPECT_EQ(runtime::GetDeviceStatus(), c.after) << c.before;
    EXPECT_EQ(machine.ReadDataFile("device_status"), c.after) << c.before;
  }
}

TEST_F(ProgramTest, FinalStatusIsLoggedAndKept) {
  InstallMachine();
  machine_.WriteDataFile("device_status", "removed");
  // Cancelled before the start: the pipe server ends at once and run returns.
  abort_.Cancel();
  Program program(abort_, workers_, 1s);
  program.run(status_);
  EXPECT_TRUE(Logged("msg=\"Device status: removed\""));
  EXPECT_EQ(machine_.ReadDataFile("device_status"), "removed");
  EXPECT_FALSE(Logged("[websocketThreads] start"));
  // A final status is a complete start-up: the pipe serves.
  EXPECT_EQ(status_.reports(), std::vector<std::string>{"ready"});
}

TEST_F(ProgramTest, FinalStatusStillServesThePipe) {
  InstallMachine();
  machine_.WriteDataFile("device_status", "removed");
  Program program(abort_, workers_, 5s);
  ASSERT_TRUE(program.Start(status_).ok());
  ASSERT_TRUE(WaitUntilLogged("msg=\"[ipcThread] start\""));
  ASSERT_TRUE(testing::WaitUntilListening(platform::PipePath(kPipeName)));
  ASSERT_TRUE(program.Stop().ok());
  EXPECT_FALSE(Logged("stopping service timeout"));
  EXPECT_TRUE(Logged("msg=\"[ipcThread] stopped\""));
}

// A removal whose clean-up could not take DBCritical left user data behind: the next start of the
// removed device empties the user databases (verifier.db and random.db).
TEST_F(ProgramTest, RemovedDeviceEmptiesLeftUserDatabasesAtStart) {
  InstallMachine();
  machine_.WriteDataFile("device_status", "removed");
  std::filesystem::create_directories(machine_.DataPath("data"));
  machine_.WriteDataFile("data/verifier.db", "left by the removal");
  ASSERT_TRUE(db::RandomDb().Init().ok());
  db::RandomDbUserCtx user;
  user.UserID = "u1";
  user.Username = "alice";
  ASSERT_TRUE(db::RandomDb().InsertUser(std::vector<db::RandomDbUserCtx>{user}).ok());
  const std::vector<std::uint8_t> sealed(40, 0x11);
  ASSERT_TRUE(db::RandomDb().PutKey("master", sealed, db::EncType::kByMaster, "aes").ok());
  db::CommandCtx command;
  command.ID = "c1";
  ASSERT_TRUE(CommandStore()->InsertCommands(std::vector<db::CommandCtx>{command}).ok());

  // Cancelled before the start: the pipe server ends at once and run returns.
  abort_.Cancel();
  Program program(abort_, workers_, 1s);
  program.run(status_);
  EXPECT_FALSE(std::filesystem::exists(machine_.DataPath("data/verifier.db")));
  Result<bool> left = db::RandomDb().HoldsRows();
  ASSERT_TRUE(left.ok());
  EXPECT_FALSE(*left);
  EXPECT_TRUE(Logged("user data left after the device left the tenant, clean up"));
  // The command store, opened before, is emptied by its registered clean-up.
  EXPECT_TRUE(Logged("msg=\"clean up command db\""));
  std::vector<db::CommandCtx> commands;
  ASSERT_TRUE(CommandStore()->ListCommands(commands).ok());
  EXPECT_TRUE(commands.empty());
  EXPECT_TRUE(Logged("msg=\"Device status: removed\""));
}

TEST_F(ProgramTest, StartOpensTheCommandStoreAndStopsTheJobsCutShort) {
  InstallMachine();
  machine_.WriteDataFile("device_status", "removed");
  db::CommandResultCtx result;
  result.JobID = "j1";
  result.Status = "running";
  ASSERT_TRUE(CommandStore()->InsertCommandResults(std::vector<db::CommandResultCtx>{result}).ok());
  // Cancelled before the start: the pipe server ends at once and run returns.
  abort_.Cancel();
  Program program(abort_, workers_, 1s);
  program.run(status_);
  std::unique_ptr<db::CommandDB> store = CommandStore();
  std::vector<db::CommandResultCtx> results;
  ASSERT_TRUE(store->ListFinishedCommandResults(10, results).ok());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].Status, "stopped");
  Result<std::string> boot = store->GetConfig(db::kSystemUptimeKey);
  ASSERT_TRUE(boot.ok()) << boot.error().Message();
  EXPECT_FALSE(boot->empty());
  EXPECT_FALSE(Logged("initialize command db failed"));
}

TEST_F(ProgramTest, RemovedDeviceWithEmptyDatabasesDoesNoCleanUp) {
  InstallMachine();
  machine_.WriteDataFile("device_status", "removed");
  // Held by another process: a clean-up would wait for it and log its failure.
  ASSERT_TRUE(runtime::EnterCritical(db::DBCritical(), Duration::zero()).ok());
  // Cancelled before the start: the pipe server ends at once and run returns.
  abort_.Cancel();
  Program program(abort_, workers_, 1s);
  program.run(status_);
  EXPECT_TRUE(db::DBCritical().Unlock().ok());
  EXPECT_FALSE(Logged("user data left"));
  EXPECT_FALSE(Logged("lock DBCritical"));
  EXPECT_TRUE(Logged("msg=\"Device status: removed\""));
}

TEST_F(ProgramTest, NewAgentVersionIsStoredAndRecorded) {
  InstallMachine();
  machine_.WriteDataFile("device_status", "removed");
  machine_.WriteDataFile("agent_version", "0.9.0");
  // Cancelled before the start: the pipe server ends at once and run returns.
  abort_.Cancel();
  Program program(abort_, workers_, 1s);
  program.run(status_);
  EXPECT_EQ(machine_.ReadDataFile("agent_version"), "1.0.0-00401");
  std::vector<db::ActivityCtx> events;
  ASSERT_TRUE(db::ActivityDb().ListActivityCache(10, events).ok());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Event, "agent_upgraded");
}

TEST_F(ProgramTest, MissingStatusFileStopsTheStartUp) {
  Program program(abort_, workers_, 1s);
  program.run(status_);
  EXPECT_TRUE(Logged("level=error msg=\"ReloadDeviceStatus failed ("));
  // Never ready: the service manager shows the logged reason instead.
  ASSERT_EQ(status_.reports().size(), 1u);
  EXPECT_EQ(status_.reports()[0].rfind("stopped: ReloadDeviceStatus failed (", 0), 0u)
      << status_.reports()[0];
  EXPECT_FALSE(Logged("Service start with status"));
  EXPECT_FALSE(std::filesystem::exists(machine_.DataPath("device_status")));
}

TEST_F(ProgramTest, AMissingOrUnknownMachineStopsTheStartUpWithAClearReason) {
  struct Case {
    const char* stored;  // nullptr: no setting
    std::string reason;
  };
  machine_.WriteDataFile("device_status", "approved");
  for (const Case& c :
       {Case{nullptr, "the installation names no machine ("},
        Case{"windows",
             "unknown machine kind \"windows\" (expected \"native\" or \"emulated\"): provision "
             "with --machine native or --machine emulated"},
        Case{"", "unknown machine kind \"\""}}) {
    if (c.stored == nullptr) {
      std::filesystem::remove(machine_.DataPath("machine"));
    } else {
      machine_.WriteDataFile("machine", c.stored);
    }
    RecordingStatus status;
    Program program(abort_, workers_, 1s);
    program.run(status);
    ASSERT_EQ(status.reports().size(), 1u);
    EXPECT_EQ(status.reports()[0].rfind("stopped: machine selection failed (", 0), 0u)
        << status.reports()[0];
    EXPECT_NE(status.reports()[0].find(c.reason), std::string::npos) << status.reports()[0];
  }
}

TEST_F(ProgramTest, CorruptKey2FileStopsTheStartUpBeforeTheStatus) {
  machine_.WriteDataFile("device_status", "newly_installed");
  machine_.WriteDataFile("k2", "{");
  Program program(abort_, workers_, 1s);
  program.run(status_);
  EXPECT_TRUE(Logged("level=error msg=\"key2 Init failed ("));
  EXPECT_FALSE(Logged("Service start with status"));
  EXPECT_EQ(machine_.ReadDataFile("device_status"), "newly_installed");
}

TEST_F(ProgramTest, SameDeviceKeepsTheStatus) {
  InstallMachine();
  machine_.WriteDataFile("device_status", "approved");
  const std::string stored = machine_.ReadDataFile("device_signature");
  abort_.Cancel();
  Program program(abort_, workers_, 1s);
  program.run(status_);
  EXPECT_TRUE(Logged("level=info msg=\"Compare Signature:\""));
  EXPECT_FALSE(Logged("checkDeviceSignature failed"));
  EXPECT_EQ(machine_.ReadDataFile("device_status"), "approved");
  EXPECT_EQ(machine_.ReadDataFile("device_signature"), stored);
  // The collected signature is the process's device identity.
  Result<device_uuid::DeviceSignature> saved =
      device_uuid::LoadFromFile(machine_.DataPath("device_signature"));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(device_uuid::CurrentSignature(), *saved);
}

TEST_F(ProgramTest, ChangedDeviceSetsTheStatusButNotTheStartStatus) {
  InstallMachine("00000000-0000-0000-0000-000000000000");
  machine_.WriteDataFile("device_status", "approved");
  std::atomic<int> clean_ups = 0;
  db::RegisterCleanDBCallback("counted", [&clean_ups] {
    ++clean_ups;
    return Error();
  });
  Program program(abort_, workers_, 5s);
  ASSERT_TRUE(program.Start(status_).ok());
  // The start status decides what runs next: the cloud worker starts and sees the new status.
  ASSERT_TRUE(WaitUntilLogged("msg=\"deviceStatus go into device_signature_changed, break\""));
  EXPECT_TRUE(program.Stop().ok());
  EXPECT_FALSE(Logged("checkDeviceSignature failed"));
  EXPECT_EQ(machine_.ReadDataFile("device_status"), "device_signature_changed");
  EXPECT_FALSE(Logged("Device status: "));
  // The administrators were looked at before the databases were cleared.
  EXPECT_TRUE(Logged("msg=\"DoQuit: There"));
  EXPECT_EQ(clean_ups.load(), 1);
  EXPECT_EQ(machine_.ReadDataFile("device_signature").find("00000000-0000"), std::string::npos);
}

TEST_F(ProgramTest, MissingSignatureStopsTheStartUp) {
  ASSERT_TRUE(platform::emulated::InitMachine().ok());
  machine_.WriteDataFile("device_status", "removed");
  Program program(abort_, workers_, 1s);
  program.run(status_);
  EXPECT_TRUE(Logged("level=error msg=\"checkDeviceSignature failed ("));
  EXPECT_FALSE(Logged("Device status: removed"));
  EXPECT_EQ(machine_.ReadDataFile("device_status"), "removed");
  EXPECT_FALSE(std::filesystem::exists(machine_.DataPath("device_signature")));
}

TEST_F(ProgramTest, MissingLogFolderStopsTheStartUpBeforeAnyLogFile) {
  machine_.WriteDataFile("device_status", "newly_installed");
  std::filesystem::remove_all(machine_.DataPath("log"));
  Program program(abort_, workers_, 1s);
  program.run(status_);
  EXPECT_FALSE(std::filesystem::exists(machine_.DataPath("log")));
  EXPECT_EQ(machine_.ReadDataFile("device_status"), "newly_installed");
}

TEST_F(ProgramTest, StopGivesUpOnAStuckWorkerAfterItsBound) {
  machine_.WriteDataFile("device_status", "approved");
  Signal release;
  // Stuck past the stop bound, yet never for good should the test fail early.
  workers_.Go("stuck", [release] { release.WaitFor(10s); });
  Program program(abort_, workers_, 20ms);
  ASSERT_TRUE(program.Start(status_).ok());
  // Let the start-up log its first line so the stop's lines land in the same file.
  ASSERT_TRUE(WaitUntilLogged("Service start with status"));

  EXPECT_TRUE(program.Stop().ok());
  EXPECT_TRUE(Logged("level=warning msg=\"stopping service timeout\""));
  EXPECT_TRUE(Logged("====== Stop service: 1.0.0-00401 ======"));
  release.Fire();
}

// A stop that gave up on a stuck worker must not return into the destructors of the static
// objects that worker may still use: the process ends at once, its log lines written.
TEST_F(ProgramTest, StopThatGaveUpEndsTheProcessWithoutDestructors) {
  InstallMachine();
  machine_.WriteDataFile("device_status", "removed");
  const std::string marker = machine_.DataPath("destroyed");
  EXPECT_EXIT(
      {
        // Destroyed at exit unless the process ends at once.
        struct Witness {
          std::string path;
          ~Witness() { std::ofstream(path) << "destroyed"; }
        };
        static Witness witness{marker};
        static WorkerGroup stuck;
        // Stuck past the stop bound; it ends later only so that a process that does return into
        // its destructors does not hang there.
        stuck.Go("stuck", [] { Signal().WaitFor(2s); });
        static Program program(abort_, stuck, 20ms);
        static_cast<void>(program.Start(status_));
        static_cast<void>(program.Stop());
        std::exit(EndProcess(program, 3));
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(Logged("level=warning msg=\"stopping service timeout\""));
}

TEST_F(ProgramTest, StopThatJoinedEveryWorkerLeavesTheExitToMain) {
  machine_.WriteDataFile("device_status", "removed");
  Program program(abort_, workers_, 5s);
  ASSERT_TRUE(program.Start(status_).ok());
  EXPECT_FALSE(program.Joined());
  ASSERT_TRUE(program.Stop().ok());
  EXPECT_TRUE(program.Joined());
  EXPECT_EQ(EndProcess(program, 3), 3);
}

TEST_F(ProgramTest, WorkersThatEndOnAbortLetTheStopFinishWithoutTimeout) {
  InstallMachine();
  machine_.WriteDataFile("device_status", "approved");
  workers_.Go("waiting", [abort = abort_] { abort.WaitFor(kNoLimit); });
  Program program(abort_, workers_, 5s);
  ASSERT_TRUE(program.Start(status_).ok());
  // The cloud connection worker runs (here without settings, so it backs off) until the stop.
  ASSERT_TRUE(WaitUntilLogged("level=error msg=\"collectConnectionInfo failed: "));
  EXPECT_TRUE(program.Stop().ok());
  EXPECT_FALSE(Logged("stopping service timeout"));
  EXPECT_TRUE(Logged("msg=\"[websocketThreads] stopped\""));
}

}  // namespace
}  // namespace corvqxia::service
