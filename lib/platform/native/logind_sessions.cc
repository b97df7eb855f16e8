// logind's sessions over sd-bus.

#include <fmt/format.h>
#include <systemd/sd-bus.h>

#include <memory>

#include "lib/platform/linux/posix_error.h"
#include "lib/platform/native/sessions.h"

namespace corvqxia::platform::native {
namespace {

constexpr char kLogindService[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindManager[] = "org.freedesktop.login1.Manager";
constexpr char kNoSuchSession[] = "org.freedesktop.login1.NoSuchSession";

// An sd_bus_error freed when it goes.
struct BusError {
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, which is a C compound literal
  BusError() = default;
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  ~BusError() { sd_bus_error_free(&error); }
};

using Message = std::unique_ptr<sd_bus_message, decltype(&sd_bus_message_unref)>;

// The error of a failed call of logind's `call`: kErrorFileNotFound for a session logind does not
// know, kErrorAccessDenied for a refusal, else the bus's error with its name.
Error CallError(const std::string& call, const sd_bus_error& error, int result) {
  if (!sd_bus_error_is_set(&error)) return PosixError("logind " + call, -result);
  const std::string context = fmt::format("logind {}: {}", call, error.message);
  if (sd_bus_error_has_name(&error, kNoSuchSession)) {
    return WindowsError(context, kErrorFileNotFound);
  }
  if (sd_bus_error_has_name(&error, SD_BUS_ERROR_ACCESS_DENIED) ||
      sd_bus_error_has_name(&error, SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED)) {
    return WindowsError(context, kErrorAccessDenied);
  }
  return Error::New(fmt::format("{} ({})", context, error.name));
}

}  // namespace

Result<std::unique_ptr<LogindSessions>> LogindSessions::Connect() {
  sd_bus* bus = nullptr;
  if (const int result = sd_bus_open_system(&bus); result < 0) {
    return PosixError("connect to the system bus", -result);
  }
  return std::unique_ptr<LogindSessions>(new LogindSessions(bus));
}

LogindSessions::~LogindSessions() { sd_bus_flush_close_unref(bus_); }

Result<std::vector<NativeSession>> LogindSessions::List() {
  BusError error;
  sd_bus_message* reply = nullptr;
  if (const int result = sd_bus_call_method(bus_, kLogindService, kLogindPath, kLogindManager,
                                            "ListSessions", &error.error, &reply, "");
      result < 0) {
    return CallError("ListSessions", error.error, result);
  }
  const Message held(reply, sd_bus_message_unref);
  const auto malformed = [](int result) {
    return PosixError("read logind's session list", -result);
  };
  if (const int result = sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "(susso)");
      result < 0) {
    return malformed(result);
  }
  std::vector<NativeSession> sessions;
  for (;;) {
    const char* name = nullptr;
    std::uint32_t uid = 0;
    const char* user = nullptr;
    const char* seat = nullptr;
    const char* path = nullptr;
    const int result = sd_bus_message_read(reply, "(susso)", &name, &uid, &user, &seat, &path);
    if (result < 0) return malformed(result);
    if (result == 0) break;
    if (const std::optional<std::uint32_t> id = SessionIdOfName(name)) {
      sessions.push_back(NativeSession{*id, name, user});
    }
  }
  return sessions;
}

Error LogindSessions::End(const NativeSession& session) {
  BusError error;
  if (const int result =
          sd_bus_call_method(bus_, kLogindService, kLogindPath, kLogindManager, "TerminateSession",
                             &error.error, nullptr, "s", session.name.c_str());
      result < 0) {
    return CallError("TerminateSession " + session.name, error.error, result);
  }
  return Error();
}

}  // namespace corvqxia::platform::native
