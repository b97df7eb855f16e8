#include "tests/e2e/deployment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace corvqxia::e2e {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using tcp = boost::asio::ip::tcp;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string makeTempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvqxia-e2e-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Runs a tool to its end; throws with its output when it fails.
void runTool(const std::vector<std::string>& argv, const std::string& output_file) {
  ChildProcess tool(argv, {}, output_file);
  const std::optional<int> code = tool.WaitForExit(kSettleLimit);
  if (code != 0) {
    throw std::runtime_error(argv.front() + " failed:\n" + readFile(output_file));
  }
}

std::string portOf(const std::string& host_port) {
  return host_port.substr(host_port.rfind(':') + 1);
}

}  // namespace

Deployment::Deployment(const std::string& status, bool register_device)
    : folder_(makeTempFolder()),
      machine_root_(folder_ + "/machine"),
      data_folder_(machine_root_ + "/ProgramData/Corvanta/QXIdentityAgent"),
      cloud_state_(folder_ + "/cloud") {
  startCloud();
  provision(status);
  if (register_device) {
    const HttpAnswer answer = Admin("POST", "/devices", readFile(folder_ + "/enrolment.json"));
    if (answer.status != 201) {
      throw std::runtime_error("registering the device failed: " + json::serialize(answer.body));
    }
  }
}

Deployment::~Deployment() {
  agent_.reset();
  cloud_.reset();
  // What the processes said, for a failed test; the folder goes with the deployment.
  if (::testing::Test::HasFailure()) {
    std::cout << "--- agent stderr.txt\n"
              << readFile(data_folder_ + "/log/stderr.txt") << "--- cloud output\n"
              << readFile(folder_ + "/cloud.out");
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void Deployment::startCloud() {
  std::filesystem::create_directories(cloud_state_);
  cloud_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{CORVQXIA_CLOUD_BIN, "--state", cloud_state_, "--listen",
                               "127.0.0.1:0", "--admin", "127.0.0.1:0"},
      std::map<std::string, std::string>{}, folder_ + "/cloud.out");
  const std::string ports_file = cloud_state_ + "/ports.json";
  if (!WaitUntil([&] { return std::filesystem::exists(ports_file) || !cloud_->Running(); },
                 kSettleLimit) ||
      !cloud_->Running()) {
    throw std::runtime_error("corvqxia-cloud did not start:\n" + readFile(folder_ + "/cloud.out"));
  }
  // The file is written whole by one rename, so a present file is complete.
  const json::object ports = json::parse(readFile(ports_file)).as_object();
  listen_address_ = json::value_to<std::string>(ports.at("listen"));
  const std::string admin = json::value_to<std::string>(ports.at("admin"));
  admin_host_ = admin.substr(0, admin.rfind(':'));
  admin_port_ = portOf(admin);
  ca_file_ = json::value_to<std::string>(ports.at("ca"));
}

void Deployment::provision(const std::string& status) {
  runTool({CORVQXIA_PROVISION_BIN, "--machine-root", machine_root_, "--tenant", kTenant, "--domain",
           "127.0.0.1:" + portOf(listen_address_), "--status", status, "--enrolment",
           folder_ + "/enrolment.json"},
          folder_ + "/provision.out");
  device_uuid_ = json::value_to<std::string>(
      json::parse(readFile(folder_ + "/enrolment.json")).as_object().at("device_uuid"));
}

HttpAnswer Deployment::Admin(const std::string& method, const std::string& target,
                             const std::string& body) {
  boost::asio::io_context io;
  tcp::resolver resolver(io);
  beast::tcp_stream stream(io);
  stream.connect(resolver.resolve(admin_host_, admin_port_));
  http::request<http::string_body> request(http::string_to_verb(method), target, 11);
  request.set(http::field::host, admin_host_);
  request.set(http::field::content_type, "application/json");
  request.body() = body;
  request.prepare_payload();
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  HttpAnswer answer{response.result_int(), nullptr};
  if (!response.body().empty()) answer.body = json::parse(response.body());
  return answer;
}

void Deployment::SetCloudStatus(const std::string& status) {
  const HttpAnswer answer = Admin("PUT", "/devices/" + device_uuid_ + "/status",
                                  json::serialize(json::object{{"status", status}}));
  if (answer.status != 200) {
    throw std::runtime_error("setting the status failed: " + json::serialize(answer.body));
  }
}

std::vector<std::string> Deployment::ReceivedChannels() {
  const HttpAnswer answer = Admin("GET", "/devices/" + device_uuid_ + "/messages");
  std::vector<std::string> channels;
  for (const json::value& message : answer.body.as_array()) {
    channels.push_back(json::value_to<std::string>(message.at("channel")));
  }
  return channels;
}

bool Deployment::Connected() {
  return Admin("GET", "/devices/" + device_uuid_).body.at("connected").as_bool();
}

void Deployment::StartAgent() {
  agent_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{CORVQXIA_AGENT_BIN},
      std::map<std::string, std::string>{{"CORVQXIA_MACHINE_ROOT", machine_root_},
                                         {"SSL_CERT_FILE", ca_file_}},
      folder_ + "/agent.out");
}

std::optional<int> Deployment::StopAgent(std::chrono::milliseconds limit) {
  return agent_->Terminate(limit);
}

bool Deployment::AgentRunning() { return agent_ && agent_->Running(); }

std::string Deployment::DeviceStatus() const { return readFile(data_folder_ + "/device_status"); }

std::string Deployment::AgentLog() const {
  std::string log = readFile(data_folder_ + "/log/service.log");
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

}  // namespace corvqxia::e2e
