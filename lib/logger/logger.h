#pragma once

// Component loggers. Every component logs through a CLogger of its own, named after it, so that
// the level of each can be raised separately in the data folder's "component.debug"; all of them
// write one size-rotated "service.log" with Windows line ends once the log path is set, and the
// standard output before that.

#include <fmt/format.h>

#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace corvqxia::logger {

class Hook;
class Writer;

// Levels, with the numbers used in "component.debug".
enum class Level {
  kPanic = 0,
  kFatal = 1,
  kError = 2,
  kWarning = 3,
  kInfo = 4,
  kDebug = 5,
  kTrace = 6
};

// A format string checked at compile time, with the place of the call that logs it.
template <typename... Args>
struct FormatString {
  template <typename Text>
  consteval FormatString(const Text& text,  // NOLINT(google-explicit-constructor)
                         std::source_location location = std::source_location::current())
      : text(text), location(location) {}

  fmt::format_string<Args...> text;
  std::source_location location;
};

class CLogger {
 public:
  CLogger(const CLogger&) = delete;
  CLogger& operator=(const CLogger&) = delete;

  const std::string& component() const { return component_; }
  bool Enabled(Level level) const;

  // Logs and then ends the process.
  template <typename... Args>
  [[noreturn]] void Fatal(FormatString<std::type_identity_t<Args>...> format, Args&&... args) {
    Log(Level::kFatal, format.location, fmt::format(format.text, std::forward<Args>(args)...));
    ExitAfterFatal();
  }
  template <typename... Args>
  void Error(FormatString<std::type_identity_t<Args>...> format, Args&&... args) {
    LogIfEnabled(Level::kError, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Warning(FormatString<std::type_identity_t<Args>...> format, Args&&... args) {
    LogIfEnabled(Level::kWarning, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Info(FormatString<std::type_identity_t<Args>...> format, Args&&... args) {
    LogIfEnabled(Level::kInfo, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Debug(FormatString<std::type_identity_t<Args>...> format, Args&&... args) {
    LogIfEnabled(Level::kDebug, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Trace(FormatString<std::type_identity_t<Args>...> format, Args&&... args) {
    LogIfEnabled(Level::kTrace, format, std::forward<Args>(args)...);
  }

 private:
  friend class Registry;
  struct Impl;

  // Starts at level info, writing to the standard output.
  CLogger(std::string component, std::string path, std::shared_ptr<Hook> hook);
  ~CLogger();

  void SetLevel(Level level);
  void SetOutput(std::shared_ptr<Writer> output);
  void Flush();

  template <typename... Args>
  void LogIfEnabled(Level level, const FormatString<std::type_identity_t<Args>...>& format,
                    Args&&... args) {
    if (!Enabled(level)) return;
    Log(level, format.location, fmt::format(format.text, std::forward<Args>(args)...));
  }
  void Log(Level level, const std::source_location& location, std::string_view message);
  [[noreturn]] static void ExitAfterFatal();

  std::string component_;
  std::string path_;  // the file to write once redirected; kept by the Registry
  std::unique_ptr<Impl> impl_;
};

// The logger of `component`, added to the process-wide component list; it lives as long as the
// process. A logger made after ResetLogPathAndLogLevel takes the path and level that call set.
CLogger& New(std::string component);
CLogger& NewWithPath(std::string component, std::string path);

// Flushes every logger and the standard streams, then ends the process at once with `code`:
// no static object is destroyed and no exit handler runs, so a thread still running meets none
// destroyed.
[[noreturn]] void FlushAndExit(int code);

// Sets every logger's level from the levels file (info where it has no entry) and points every
// logger without a path of its own at `default_path`, through the rotating writer and the CRLF
// transform.
void ResetLogPathAndLogLevel(const std::string& default_path, const std::string& levels_file);

}  // namespace corvqxia::logger
