#include "tests/e2e/deployment.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "tests/support/thread_count.h"

namespace corvqxia::e2e {
namespace {

namespace json = boost::json;

// Runs a tool to its end and returns its output; throws with the output when it fails.
std::string runTool(const std::vector<std::string>& argv, const std::string& output_file) {
  std::filesystem::remove(output_file);
  ChildProcess tool(argv, {}, output_file);
  const std::optional<int> code = tool.WaitForExit(kSettleLimit);
  std::string output = ReadFile(output_file);
  if (code != 0) throw std::runtime_error(argv.front() + " failed:\n" + output);
  return output;
}

// The member at JSON pointer `pointer` in `value` as a T; nothing, with a test failure added, when
// it is missing or of another type.
template <typename T>
std::optional<T> Member(const json::value& value, std::string_view pointer) {
  std::error_code missing;
  const json::value* member = value.find_pointer(pointer, missing);
  if (member != nullptr) {
    if (auto converted = json::try_value_to<T>(*member)) return *converted;
  }
  ADD_FAILURE() << "no " << pointer << " of the expected type in " << value;
  return std::nullopt;
}

// The test's own PATH.
std::string searchPath() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "/usr/bin:/bin";
}

std::string portOf(const std::string& host_port) {
  return host_port.substr(host_port.rfind(':') + 1);
}

}  // namespace

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string JsonText(const json::value& value) {
  const json::string* string = value.if_string();
  return string == nullptr ? std::string() : std::string(*string);
}

Deployment::Deployment(const std::string& status, bool register_device,
                       std::vector<std::string> cloud_options, std::string machine)
    : machine_root_(folder_.Join("machine")),
      data_folder_(machine_root_ + "/ProgramData/Corvanta/QXIdentityAgent"),
      cloud_state_(folder_.Join("cloud")),
      cloud_options_(std::move(cloud_options)),
      machine_(std::move(machine)) {
  startCloud();
  provision(status);
  if (register_device) {
    const HttpAnswer answer = Admin("POST", "/devices", ReadFile(folder_.Join("enrolment.json")));
    if (answer.status != 201) {
      throw std::runtime_error("registering the device failed: " + answer.body);
    }
  }
}

Deployment::~Deployment() {
  if (adopted_agent_ >= 0 && AgentRunning() && !StopAgent()) ::kill(adopted_agent_, SIGKILL);
  agent_.reset();
  cloud_.reset();
  // What the processes said, for a failed test; the folder goes with the deployment.
  if (::testing::Test::HasFailure() && !quiet_on_failure_) {
    std::cout << "--- agent stderr.txt\n"
              << ReadFile(data_folder_ + "/log/stderr.txt") << "--- cloud output\n"
              << ReadFile(folder_.Join("cloud.out"));
  }
}

void Deployment::startCloud() {
  std::filesystem::create_directories(cloud_state_);
  const std::string ports_file = cloud_state_ + "/ports.json";
  std::filesystem::remove(ports_file);
  // The first start takes free ports; a later one the same again, where the device looks for it.
  const std::string listen = listen_address_.empty() ? "127.0.0.1:0" : listen_address_;
  const std::string admin = admin_address_.empty() ? "127.0.0.1:0" : admin_address_;
  std::vector<std::string> argv{CORVQXIA_CLOUD_BIN, "--state", cloud_state_, "--listen", listen,
                                "--admin",          admin};
  argv.insert(argv.end(), cloud_options_.begin(), cloud_options_.end());
  cloud_ = std::make_unique<ChildProcess>(argv, std::map<std::string, std::string>{},
                                          folder_.Join("cloud.out"));
  if (!WaitUntil([&] { return std::filesystem::exists(ports_file) || !cloud_->Running(); },
                 kSettleLimit) ||
      !cloud_->Running()) {
    throw std::runtime_error("corvqxia-cloud did not start:\n" +
                             ReadFile(folder_.Join("cloud.out")));
  }
  // The file is written whole by one rename, so a present file is complete.
  const json::object ports = json::parse(ReadFile(ports_file)).as_object();
  listen_address_ = json::value_to<std::string>(ports.at("listen"));
  admin_address_ = json::value_to<std::string>(ports.at("admin"));
  ca_file_ = json::value_to<std::string>(ports.at("ca"));
  admin_token_ = ReadFile(json::value_to<std::string>(ports.at("token_file")));
}

void Deployment::provision(const std::string& status) {
  runTool({CORVQXIA_PROVISION_BIN, "--machine-root", machine_root_, "--machine", machine_,
           "--admin-group", "sudo", "--tenant", kTenant, "--domain",
           "127.0.0.1:" + portOf(listen_address_), "--status", status, "--enrolment",
           folder_.Join("enrolment.json")},
          folder_.Join("provision.out"));
  device_uuid_ = json::value_to<std::string>(
      json::parse(ReadFile(folder_.Join("enrolment.json"))).as_object().at("device_uuid"));
}

HttpAnswer Deployment::Admin(const std::string& method, const std::string& target,
                             const std::string& body) {
  return testing::HttpRequest(admin_address_, method, target, body,
                              testing::BearerHeaders(admin_token_));
}

void Deployment::SetCloudStatus(const std::string& status) {
  const HttpAnswer answer = Admin("PUT", "/devices/" + device_uuid_ + "/status",
                                  json::serialize(json::object{{"status", status}}));
  if (answer.status != 200) {
    throw std::runtime_error("setting the status failed: " + answer.body);
  }
}

std::vector<std::string> Deployment::ReceivedChannels() {
  std::vector<std::string> channels;
  for (const json::value& message : sentMessages("")) {
    channels.push_back(Member<std::string>(message, "/channel").value_or(""));
  }
  return channels;
}

std::vector<json::value> Deployment::SentData(const std::string& channel) {
  std::vector<json::value> data;
  for (const json::value& message : sentMessages(channel)) {
    data.push_back(Member<json::value>(message, "/data").value_or(nullptr));
  }
  return data;
}

void Deployment::AddUser(json::object user) {
  user["tenant"] = kTenant;
  const HttpAnswer answer = Admin("POST", "/users", json::serialize(user));
  EXPECT_EQ(answer.status, 201) << answer.body;
}

void Deployment::AddCommand(json::object command) {
  command["tenant"] = kTenant;
  const HttpAnswer answer = Admin("POST", "/commands", json::serialize(command));
  EXPECT_EQ(answer.status, 201) << answer.body;
}

json::array Deployment::CommandResults(const std::string& command) {
  json::value listed = Admin("GET", "/commands/" + command + "/results").Json();
  return listed.is_array() ? std::move(listed.as_array()) : json::array();
}

void Deployment::PushTenantEvent(const std::string& event, const json::object& body) {
  const HttpAnswer answer =
      Admin("POST", std::string("/tenants/") + kTenant + "/" + event, json::serialize(body));
  EXPECT_EQ(answer.status, 200) << answer.body;
}

std::vector<std::string> Deployment::UploadedAbout(const std::string& prefix, std::size_t count) {
  const HttpAnswer pushed = Admin("POST", "/devices/" + device_uuid_ + "/push",
                                  R"({"channel":"notifyDevice","data":{"action":"approve"}})");
  EXPECT_EQ(pushed.status, 200) << pushed.body;
  std::vector<std::string> sentences;
  const auto collect = [&] {
    sentences.clear();
    for (const json::value& batch : SentData("log")) {
      const json::array* activities = batch.if_array();
      if (activities == nullptr) continue;
      for (const json::value& activity : *activities) {
        const std::string sentence = Member<std::string>(activity, "/event").value_or("");
        if (sentence.starts_with(prefix)) sentences.push_back(sentence);
      }
    }
    return sentences.size() >= count;
  };
  EXPECT_TRUE(WaitUntil(collect, kSettleLimit)) << AgentLog();
  return sentences;
}

std::string Deployment::HostName() {
  // The native machine is the computer itself, which corvqxia-machine does not show.
  if (machine_ == "native") {
    std::array<char, 256> name{};
    return ::gethostname(name.data(), name.size() - 1) == 0 ? std::string(name.data()) : "";
  }
  return Member<std::string>(json::parse(Machine({"show"})), "/hostname").value_or("");
}

json::array Deployment::sentMessages(const std::string& channel) {
  const std::string query = channel.empty() ? "" : "?channel=" + channel;
  const json::value messages =
      Admin("GET", "/devices/" + device_uuid_ + "/messages" + query).Json();
  if (const json::array* list = messages.if_array()) return *list;
  ADD_FAILURE() << "the messages are not a list: " << messages;
  return {};
}

bool Deployment::Connected() {
  return Member<bool>(Admin("GET", "/devices/" + device_uuid_).Json(), "/connected")
      .value_or(false);
}

void Deployment::InstallAgentCopy() {
  const std::string folder = folder_.Join("bin");
  std::filesystem::create_directories(folder);
  agent_bin_ = folder + "/QXIdentityAgent";
  std::filesystem::copy_file(CORVQXIA_AGENT_BIN, agent_bin_);
}

std::vector<std::string> Deployment::InstallerRecord() const {
  std::istringstream text(ReadFile(machine_root_ + "/Windows/Logs/msiexec.log"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

void Deployment::AdoptAgent(int pid) {
  // The replaced agent has ended; its exit status is collected here.
  if (agent_) agent_->WaitForExit(kSettleLimit);
  adopted_agent_ = pid;
}

void Deployment::StartAgent() {
  adopted_agent_ = -1;
  agent_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{agent_bin_},
      std::map<std::string, std::string>{
          {"CORVQXIA_MACHINE_ROOT", machine_root_},
          {"SSL_CERT_FILE", ca_file_},
          // Scripts from the cloud run with the stand-in interpreters.
          {"PATH", std::string(CORVQXIA_INTERPRETERS_DIR) + ":" + searchPath()}},
      folder_.Join("agent.out"));
}

std::string Deployment::agentStatusFile() {
  if (!AgentRunning()) return "";
  return "/proc/" + std::to_string(AgentPid()) + "/status";
}

int Deployment::AgentThreadCount() { return testing::ThreadCount(agentStatusFile()); }

long Deployment::AgentResidentKiB() { return testing::ResidentKiB(agentStatusFile()); }

int Deployment::AgentPid() const { return adopted_agent_ >= 0 ? adopted_agent_ : agent_->pid(); }

bool Deployment::StartApproved() {
  SetCloudStatus("updated");
  StartAgent();
  return WaitUntil([&] { return DeviceStatus() == "approved" && Connected(); }, kSettleLimit);
}

std::optional<int> Deployment::StopAgent(std::chrono::milliseconds limit) {
  if (adopted_agent_ < 0) return agent_->Terminate(limit);
  // Not a child: its exit status goes to whoever adopted the orphan; 0 stands for "ended".
  ::kill(adopted_agent_, SIGTERM);
  if (!WaitUntil([&] { return !AgentRunning(); }, limit)) return std::nullopt;
  return 0;
}

bool Deployment::AgentRunning() {
  if (adopted_agent_ < 0) return agent_ && agent_->Running();
  // Running until it is gone or a zombie that its new parent has yet to collect.
  const std::string stat = ReadFile("/proc/" + std::to_string(adopted_agent_) + "/stat");
  const std::size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] != 'Z';
}

void Deployment::KillAgent() {
  if (!AgentRunning()) return;
  ::kill(AgentPid(), SIGKILL);
  WaitUntil([&] { return !AgentRunning(); }, kSettleLimit);
}

void Deployment::LimitAgentFileSize(rlim_t bytes) {
  const rlimit limit{bytes, RLIM_INFINITY};
  if (!AgentRunning() || ::prlimit(AgentPid(), RLIMIT_FSIZE, &limit, nullptr) != 0) {
    ADD_FAILURE() << "cannot limit the agent's file size";
  }
}

std::string Deployment::DeviceStatus() const { return ReadFile(data_folder_ + "/device_status"); }

std::string Deployment::AgentLog() const {
  std::string log = ReadFile(data_folder_ + "/log/service.log");
  std::erase(log, '\r');
  return log;
}

int Deployment::AgentLogCount(const std::string& text) const {
  std::istringstream lines(AgentLog());
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(text) != std::string::npos) ++count;
  }
  return count;
}

std::string Deployment::Machine(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{CORVQXIA_MACHINE_BIN, "--machine-root", machine_root_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runTool(argv, folder_.Join("machine.out"));
}

Deployment::ToolRun Deployment::Signin(const std::vector<std::string>& arguments,
                                       const std::string& input) {
  const std::string input_file = folder_.Join("signin.in");
  const std::string out_file = folder_.Join("signin.out");
  const std::string err_file = folder_.Join("signin.err");
  for (const std::string& file : {input_file, out_file, err_file}) std::filesystem::remove(file);
  std::ofstream(input_file) << input;
  std::vector<std::string> argv{CORVQXIA_SIGNIN_BIN, "--machine-root", machine_root_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildProcess tool(argv, {}, out_file, {input_file, err_file});
  const std::optional<int> code = tool.WaitForExit(kSettleLimit);
  ToolRun run{code, ReadFile(out_file), ReadFile(err_file)};
  for (const std::string& file : {input_file, out_file, err_file}) std::filesystem::remove(file);
  return run;
}

void Deployment::StopCloud() {
  if (cloud_) cloud_->Terminate(kSettleLimit);
}

void Deployment::RestartCloud() { startCloud(); }

}  // namespace corvqxia::e2e
