#include "lib/platform/service_host.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/temp_folder.h"

namespace corvqxia::platform {
namespace {

const ServiceConfig kConfig{"corvqxia-service", "Corvanta DU Dozavavu Agent Service",
                            "Corvanta DU Dozavavu Agent Service"};

// A program whose Start reports its start-up (by default: ready) and asks a thread of its own to
// send `stop_signal` to the process, as an operator or a service manager would; it records the
// calls it gets.
class FakeProgram : public ServiceProgram {
 public:
  explicit FakeProgram(int stop_signal, Error start_error = {}, Error stop_error = {})
      : stop_signal_(stop_signal), start_error_(start_error), stop_error_(stop_error) {}

  ~FakeProgram() override {
    if (stopper_.joinable()) stopper_.join();
  }

  Error Start(ServiceStatus& status) override {
    Record("start");
    if (on_start) on_start();
    if (!start_error_.ok()) return start_error_;
    report(status);
    stopper_ = std::thread([this] { ::kill(::getpid(), stop_signal_); });
    return {};
  }

  Error Stop() override {
    Record("stop");
    if (on_stop) on_stop();
    stopper_.join();
    return stop_error_;
  }

  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  std::function<void()> on_start;
  std::function<void()> on_stop;
  std::function<void(ServiceStatus&)> report = [](ServiceStatus& status) { status.Ready(); };

 private:
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }

  const int stop_signal_;
  const Error start_error_;
  const Error stop_error_;
  std::thread stopper_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

Error RunService(ServiceProgram& program) {
  auto service = CreateService(program, kConfig);
  if (!service.ok()) return service.error();
  return (*service)->Run();
}

TEST(ServiceHostTest, StopSignalEndsTheRunBetweenStartAndStop) {
  for (const int stop_signal : {SIGTERM, SIGINT}) {
    ::unsetenv("NOTIFY_SOCKET");
    FakeProgram program(stop_signal);
    const Error error = RunService(program);
    EXPECT_TRUE(error.ok()) << error.Message();
    EXPECT_EQ(program.calls(), (std::vector<std::string>{"start", "stop"}));
  }
}

TEST(ServiceHostTest, StartErrorIsReturnedWithoutWaitingOrStopping) {
  const Error failed = Error::New("start failed");
  FakeProgram program(SIGTERM, failed);
  EXPECT_TRUE(RunService(program).Is(failed));
  EXPECT_EQ(program.calls(), (std::vector<std::string>{"start"}));
}

TEST(ServiceHostTest, StopErrorIsReturned) {
  const Error failed = Error::New("stop failed");
  FakeProgram program(SIGTERM, {}, failed);
  EXPECT_TRUE(RunService(program).Is(failed));
  EXPECT_EQ(program.calls(), (std::vector<std::string>{"start", "stop"}));
}

// A datagram socket standing in for the service manager's notification socket.
class NotifySocket {
 public:
  // `name` is a path, or '@' and a name in the abstract namespace.
  explicit NotifySocket(const std::string& name) : fd_(::socket(AF_UNIX, SOCK_DGRAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length), 0)
        << std::strerror(errno);
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
  }
  ~NotifySocket() {
    ::unsetenv("NOTIFY_SOCKET");
    ::close(fd_);
  }

  // The next message, or empty when none is waiting.
  std::string Receive() {
    char buffer[256];
    const ssize_t size = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    return size > 0 ? std::string(buffer, static_cast<std::size_t>(size)) : std::string();
  }

 private:
  int fd_;
};

TEST(ServiceHostTest, NotifiesReadyAfterStartAndStoppingBeforeStop) {
  testing::TempFolder folder;
  const std::string names[] = {folder.Join("notify"),
                               "@corvqxia-platform-test-" + std::to_string(::getpid())};
  for (const std::string& name : names) {
    NotifySocket socket(name);
    FakeProgram program(SIGTERM);
    std::vector<std::string> at_start;
    std::vector<std::string> at_stop;
    program.on_start = [&] { at_start.push_back(socket.Receive()); };
    program.on_stop = [&] {
      at_stop.push_back(socket.Receive());
      at_stop.push_back(socket.Receive());
    };
    const Error error = RunService(program);
    EXPECT_TRUE(error.ok()) << name << ": " << error.Message();
    EXPECT_EQ(at_start, (std::vector<std::string>{""})) << name;
    EXPECT_EQ(at_stop, (std::vector<std::string>{"READY=1", "STOPPING=1"})) << name;
    EXPECT_EQ(socket.Receive(), "") << name;
  }
}

// Only a start-up that ran through is ready; one that stopped shows its reason on one line.
TEST(ServiceHostTest, NotifiesWhatTheStartUpReported) {
  struct Case {
    const char* name;
    std::function<void(ServiceStatus&)> report;
    std::vector<std::string> notified;
  };
  const Case cases[] = {
      {"ready", [](ServiceStatus& status) { status.Ready(); }, {"READY=1", "STOPPING=1"}},
      {"stopped",
       [](ServiceStatus& status) { status.StartUpStopped("GetDataFolder failed (no\nroot)"); },
       {"STATUS=GetDataFolder failed (no root)", "STOPPING=1"}},
      {"still starting", [](ServiceStatus&) {}, {"STOPPING=1", ""}},
  };
  testing::TempFolder folder;
  for (const Case& test : cases) {
    NotifySocket socket(folder.Join(std::string("notify-") + test.name));
    FakeProgram program(SIGTERM);
    program.report = test.report;
    std::vector<std::string> notified;
    program.on_stop = [&] {
      notified.push_back(socket.Receive());
      notified.push_back(socket.Receive());
    };
    const Error error = RunService(program);
    EXPECT_TRUE(error.ok()) << test.name << ": " << error.Message();
    EXPECT_EQ(notified, test.notified) << test.name;
  }
}

TEST(ServiceHostTest, UnreachableNotifySocketIsReportedAfterAnOrderlyStop) {
  testing::TempFolder folder;
  ::setenv("NOTIFY_SOCKET", folder.Join("nobody-listens").c_str(), 1);
  FakeProgram program(SIGTERM);
  const Error error = RunService(program);
  ::unsetenv("NOTIFY_SOCKET");
  EXPECT_EQ(error.SystemCode(), ENOENT);
  EXPECT_EQ(error.Message().rfind("notify READY=1 to ", 0), 0u) << error.Message();
  EXPECT_EQ(program.calls(), (std::vector<std::string>{"start", "stop"}));
}

}  // namespace
}  // namespace corvqxia::platform
