// logind's sessions over sd-bus, against python-dbusmock's logind on a private bus that each test
// starts and stops: DBUS_SYSTEM_BUS_ADDRESS points at it for the test's life, so no host bus is
// ever reached.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/platform/native/sessions.h"
#include "tests/support/child_process.h"
#include "tests/support/result_matchers.h"
#include "tests/support/temp_folder.h"

namespace corvqxia::platform::native {
namespace {

using namespace std::chrono_literals;

constexpr char kLogind[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kManager[] = "org.freedesktop.login1.Manager";
constexpr char kMock[] = "org.freedesktop.DBus.Mock";
constexpr char kBusAddressVariable[] = "DBUS_SYSTEM_BUS_ADDRESS";

// A bus that lets anyone own any name and call anyone.
constexpr char kBusConfig[] = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=SOCKET</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

// logind's TerminateSession as the real one behaves: the session goes, an unknown one is refused.
constexpr char kTerminateSession[] = R"(
path = '/org/freedesktop/login1/session/' + args[0]
if path not in objects:
    raise dbus.exceptions.DBusException('no session ' + args[0],
                                        name='org.freedesktop.login1.NoSuchSession')
self.RemoveObject(path)
)";

std::optional<int> Code(const Error& error) { return error.SystemCode(); }

using Bus = std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)>;

// The private bus, as the code under test finds it.
Bus OpenBus() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return Bus(nullptr, sd_bus_flush_close_unref);
  return Bus(bus, sd_bus_flush_close_unref);
}

class LogindSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* saved = ::getenv(kBusAddressVariable)) saved_address_ = saved;
    const std::string socket = folder_.Join("bus");
    std::string config = kBusConfig;
    config.replace(config.find("SOCKET"), 6, socket);
    address_ = "unix:path=" + socket;
    ::setenv(kBusAddressVariable, address_.c_str(), 1);
    bus_.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon",
                                          "--config-file=" + folder_.WriteFile("bus.conf", config),
                                          "--nofork", "--nopidfile"},
                 std::map<std::string, std::string>{}, folder_.Join("bus.log"));
    ASSERT_TRUE(testing::WaitUntil([] { return OpenBus() != nullptr && Ping(); }, 10s))
        << folder_.ReadFile("bus.log");
  }

  void TearDown() override {
    logind_.reset();
    bus_.reset();
    if (saved_address_) {
      ::setenv(kBusAddressVariable, saved_address_->c_str(), 1);
    } else {
      ::unsetenv(kBusAddressVariable);
    }
  }

  // Starts the logind stand-in, with TerminateSession as logind's.
  void StartLogind() {
    logind_.emplace(std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--system",
                                             "--template", "logind"},
                    std::map<std::string, std::string>{{kBusAddressVariable, address_}},
                    folder_.Join("logind.log"));
    ASSERT_TRUE(testing::WaitUntil([] { return LogindOnTheBus(); }, 30s))
        << folder_.ReadFile("logind.log");
    ReplaceTerminateSession(kTerminateSession);
  }

  static bool Ping() {
    Bus bus = OpenBus();
    return bus && sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "GetId", nullptr, nullptr, "") >= 0;
  }

  static bool LogindOnTheBus() {
    Bus bus = OpenBus();
    sd_bus_message* reply = nullptr;
    if (!bus || sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s",
                                   kLogind) < 0) {
      return false;
    }
    int owned = 0;
    sd_bus_message_read(reply, "b", &owned);
    sd_bus_message_unref(reply);
    return owned != 0;
  }

  // Calls the logind stand-in's mock interface.
  template <typename... Args>
  static void CallMock(const char* method, const char* types, Args... args) {
    Bus bus = OpenBus();
    ASSERT_TRUE(bus);
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, which is a C compound literal
    const int result = sd_bus_call_method(bus.get(), kLogind, kLogindPath, kMock, method, &error,
                                          nullptr, types, args...);
    EXPECT_GE(result, 0) << method << ": " << (error.message ? error.message : "");
    sd_bus_error_free(&error);
  }

  // A session of `user` on seat0, as a login would open it.
  static void AddSession(const char* name, std::uint32_t uid, const char* user) {
    CallMock("AddSession", "ssusb", name, "seat0", uid, user, 1);
  }

  // Makes logind's TerminateSession run the Python `code`.
  static void ReplaceTerminateSession(const std::string& code) {
    CallMock("AddMethod", "sssss", kManager, "TerminateSession", "s", "", code.c_str());
  }

  static std::unique_ptr<LogindSessions> Connect() {
    Result<std::unique_ptr<LogindSessions>> logind = LogindSessions::Connect();
    EXPECT_THAT(logind, testing::IsOk());
    return logind.ok() ? std::move(*logind) : nullptr;
  }

  corvqxia::testing::TempFolder folder_{"logind_test"};
  std::string address_;
  std::optional<std::string> saved_address_;
  std::optional<corvqxia::testing::ChildProcess> bus_;
  std::optional<corvqxia::testing::ChildProcess> logind_;
};

std::vector<std::uint32_t> Ids(const std::vector<SessionInfo>& sessions) {
  std::vector<std::uint32_t> ids;
  for (const SessionInfo& session : sessions) ids.push_back(session.session_id);
  return ids;
}

TEST_F(LogindSessionsTest, ListsLogindsSessionsUnderIdsMadeFromTheirNames) {
  StartLogind();
  AddSession("c1", 1001, "bob");
  AddSession("3", 1000, "alice");
  AddSession("x7", 1002, "carol");  // a name logind never makes
  const std::unique_ptr<LogindSessions> logind = Connect();
  ASSERT_TRUE(logind);

  const Result<std::vector<SessionInfo>> sessions = EnumerateSessions(*logind);
  ASSERT_THAT(sessions, testing::IsOk());
  EXPECT_EQ(Ids(*sessions), (std::vector<std::uint32_t>{0, 3, 0x80000001U}));
  EXPECT_EQ((*sessions)[0].win_station_name, "Services");
  EXPECT_EQ((*sessions)[1].win_station_name, "3");
  EXPECT_EQ((*sessions)[2].win_station_name, "c1");
  EXPECT_EQ((*sessions)[2].state, SessionState::kActive);

  EXPECT_EQ(*QuerySessionUserName(*logind, 3), "alice");
  EXPECT_EQ(*QuerySessionUserName(*logind, 0x80000001U), "bob");
  EXPECT_EQ(*QuerySessionUserName(*logind, 0), "");
  EXPECT_EQ(Code(QuerySessionUserName(*logind, 7).error()), kErrorFileNotFound);
}

TEST_F(LogindSessionsTest, SigningOutTerminatesThatSessionOnly) {
  StartLogind();
  AddSession("3", 1000, "alice");
  AddSession("c1", 1000, "alice");
  const std::unique_ptr<LogindSessions> logind = Connect();
  ASSERT_TRUE(logind);

  ASSERT_THAT(LogoffSession(*logind, 0x80000001U), testing::IsOk());
  EXPECT_EQ(Ids(*EnumerateSessions(*logind)), (std::vector<std::uint32_t>{0, 3}));
  EXPECT_EQ(Code(LogoffSession(*logind, 0x80000001U)), kErrorFileNotFound);
  EXPECT_EQ(Code(LogoffSession(*logind, 0)), kErrorAccessDenied);
}

TEST_F(LogindSessionsTest, LogindsRefusalsBecomeWindowsCodes) {
  StartLogind();
  AddSession("3", 1000, "alice");
  const std::unique_ptr<LogindSessions> logind = Connect();
  ASSERT_TRUE(logind);
  struct Case {
    std::string bus_error;
    std::optional<int> code;
  };
  for (const Case& c : std::vector<Case>{
           {"org.freedesktop.login1.NoSuchSession", kErrorFileNotFound},
           {"org.freedesktop.DBus.Error.AccessDenied", kErrorAccessDenied},
           {"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", kErrorAccessDenied},
           {"org.freedesktop.DBus.Error.Failed", std::nullopt},
       }) {
    ReplaceTerminateSession("raise dbus.exceptions.DBusException('refused', name='" + c.bus_error +
                            "')");
    const Error error = LogoffSession(*logind, 3);
    ASSERT_FALSE(error.ok()) << c.bus_error;
    EXPECT_EQ(Code(error), c.code) << error.Message();
    EXPECT_NE(error.Message().find("logind TerminateSession 3: refused"), std::string::npos)
        << error.Message();
  }
  EXPECT_NE(LogoffSession(*logind, 3).Message().find("org.freedesktop.DBus.Error.Failed"),
            std::string::npos)
      << "an error without a Windows code names the bus's error";
}

TEST_F(LogindSessionsTest, ABusWithoutLogindOrNoBusIsAnError) {
  const std::unique_ptr<LogindSessions> logind = Connect();
  ASSERT_TRUE(logind);
  const Result<std::vector<SessionInfo>> sessions = EnumerateSessions(*logind);
  ASSERT_FALSE(sessions.ok());
  EXPECT_NE(sessions.error().Message().find("logind ListSessions"), std::string::npos)
      << sessions.error().Message();

  ::setenv(kBusAddressVariable, ("unix:path=" + folder_.Join("no-bus")).c_str(), 1);
  Result<std::unique_ptr<LogindSessions>> nowhere = LogindSessions::Connect();
  const Error error = nowhere.ok() ? (*nowhere)->List().error() : nowhere.error();
  EXPECT_FALSE(error.ok());
}

}  // namespace
}  // namespace corvqxia::platform::native
