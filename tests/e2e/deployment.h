#pragma once

// One end-to-end deployment on loopback: a fresh machine root with the agent installed on it by
// corvqxia-provision (read and changed with corvqxia-machine), a corvqxia-cloud process with its
// own state folder, and the agent (QXIdentityAgent) started and stopped as a process. Everything
// lives in one temporary folder that goes with the object; every process is reaped.

#include <sys/resource.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/http.h"
#include "tests/support/temp_folder.h"

namespace corvqxia::e2e {

using testing::ChildProcess;
using testing::HttpAnswer;
using testing::WaitUntil;

// The whole content of the file at `path`; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Replaces the content of the file at `path` with `bytes`, creating it when missing.
void WriteFile(const std::string& path, const std::string& bytes);
// The text of a JSON string; empty for any other value.
std::string JsonText(const boost::json::value& value);

class Deployment {
 public:
  static constexpr char kTenant[] = "e2e-tenant";

  // Starts the cloud, with `cloud_options` added to its command line, and provisions the machine
  // of kind `machine` ("emulated", or "native" with the administrators group "sudo": only under
  // tests/native/isolated) with `status`; the device is registered with the cloud (status
  // "staged") unless `register_device` is false.
  explicit Deployment(const std::string& status, bool register_device = true,
                      std::vector<std::string> cloud_options = {},
                      std::string machine = "emulated");
  ~Deployment();

  // A failed test does not print what the processes said (it may hold secrets).
  void QuietOnFailure() { quiet_on_failure_ = true; }

  // One call to the cloud's administration interface, with its token.
  HttpAnswer Admin(const std::string& method, const std::string& target,
                   const std::string& body = "");

  // Adds a directory user of kTenant; `user` holds the other fields of POST /users.
  void AddUser(boost::json::object user);
  // Adds a command of kTenant; `command` holds the other fields of POST /commands.
  void AddCommand(boost::json::object command);
  // The results the devices reported for `command`, oldest first.
  boost::json::array CommandResults(const std::string& command);
  // Sends the tenant's devices the user event `event` ("userChangedEvent", ...) with `body`.
  void PushTenantEvent(const std::string& event, const boost::json::object& body = {});
  // Sets the device's status at the cloud.
  void SetCloudStatus(const std::string& status);
  // The channels of the messages the device sent, in order.
  std::vector<std::string> ReceivedChannels();
  // The data of the messages the device sent on `channel`, in order.
  std::vector<boost::json::value> SentData(const std::string& channel);
  // The activity sentences starting with `prefix` that the device uploaded, once there are
  // `count` (fewer, with a test failure added, when they do not come in time). The uploader
  // pauses a minute after each batch; a new connection starts a new uploader, which sends what is
  // stored at once, so this asks the device to reconnect first. The device handles the cloud's
  // messages one at a time, so a reconnection asked for after a change comes after the change was
  // applied and its events recorded.
  std::vector<std::string> UploadedAbout(const std::string& prefix, std::size_t count);
  // The machine's host name, as activity sentences name it (the emulated machine's, or this
  // computer's on the native one).
  std::string HostName();
  // Whether the cloud sees the device connected now.
  bool Connected();

  // Runs the agent from a copy of its build in the deployment's folder from now on, as an
  // installation would, so that an installer may replace it.
  void InstallAgentCopy();
  // The stand-in msiexec's record of the machine (lines), empty when it has not run.
  std::vector<std::string> InstallerRecord() const;
  // Takes the agent that an installer started as process `pid` in place of the one this
  // deployment started: it is the agent from now on, stopped as that one.
  void AdoptAgent(int pid);

  void StartAgent();
  // Approves the device at the cloud, starts the agent and waits until it is approved and
  // connected; false when that did not happen in time.
  bool StartApproved();
  // SIGTERM; the agent's exit code, or nothing when it did not end within `limit`.
  std::optional<int> StopAgent(std::chrono::milliseconds limit = std::chrono::seconds(10));
  bool AgentRunning();
  // SIGKILL, as a crash or a power cut ends the agent; waits until it is gone.
  void KillAgent();
  // The agent's process id (StartAgent's, or the adopted one).
  int AgentPid() const;
  // Makes every write of the running agent beyond `bytes` into any file fail, as on a full disk
  // (RLIM_INFINITY: space is back). The agent must have been started with SIGXFSZ ignored, so that
  // the write fails instead of ending it.
  void LimitAgentFileSize(rlim_t bytes);
  // How many threads the agent's process has now; -1 when that cannot be read.
  int AgentThreadCount();
  // The agent's resident memory now, in KiB; -1 when that cannot be read.
  long AgentResidentKiB();

  // The device status as the agent stored it.
  std::string DeviceStatus() const;
  // The agent's service.log without carriage returns.
  std::string AgentLog() const;
  // How many lines of the agent's log contain `text`.
  int AgentLogCount(const std::string& text) const;

  // Runs corvqxia-machine with `arguments` on the deployment's machine root and returns what it
  // printed; throws when it fails.
  std::string Machine(const std::vector<std::string>& arguments);

  // What a run of a tool printed and how it ended.
  struct ToolRun {
    std::optional<int> exit_code;  // nothing when it did not end in time (it was killed)
    std::string out;
    std::string err;
  };
  // Runs corvqxia-signin with `arguments` on the deployment's machine root, with `input` as its
  // standard input. Its input and output files are removed afterwards.
  ToolRun Signin(const std::vector<std::string>& arguments, const std::string& input = "");

  // Ends the cloud (the agent is left without it).
  void StopCloud();
  // Starts the cloud again, on the addresses it had, with its state.
  void RestartCloud();

  const std::string& device_uuid() const { return device_uuid_; }
  const std::string& machine_root() const { return machine_root_; }
  // The cloud's administration address, "HOST:PORT".
  const std::string& admin_address() const { return admin_address_; }
  // The token that administration requests present, read from the file the cloud names.
  const std::string& admin_token() const { return admin_token_; }
  const std::string& data_folder() const { return data_folder_; }
  // The folder that holds everything of the deployment: the machine root ("machine/"), the cloud's
  // state ("cloud/"), the enrolment record and what the processes printed.
  const std::string& folder() const { return folder_.path(); }
  const std::string& cloud_state() const { return cloud_state_; }

 private:
  void startCloud();
  void provision(const std::string& status);
  // The agent's /proc status file; empty when it is not running.
  std::string agentStatusFile();
  // The messages the device sent, on `channel` or (empty) on every channel.
  boost::json::array sentMessages(const std::string& channel);

  testing::TempFolder folder_{"corvqxia-e2e"};
  std::string machine_root_;
  std::string data_folder_;
  std::string cloud_state_;
  std::string ca_file_;
  std::string admin_address_;
  std::string admin_token_;
  std::string listen_address_;
  std::string device_uuid_;
  const std::vector<std::string> cloud_options_;
  const std::string machine_;
  std::unique_ptr<ChildProcess> cloud_;
  std::unique_ptr<ChildProcess> agent_;
  std::string agent_bin_ = CORVQXIA_AGENT_BIN;
  // The agent an installer started, not a child of this process; -1 when none.
  int adopted_agent_ = -1;
  bool quiet_on_failure_ = false;
};

// Generous ceilings for what the processes do on loopback; a passing test never waits them out.
inline constexpr std::chrono::milliseconds kSettleLimit = std::chrono::seconds(20);

}  // namespace corvqxia::e2e
