#include "lib/logger/registry.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "lib/logger/component_levels.h"
#include "lib/logger/crlf_writer.h"
#include "lib/logger/hook.h"
#include "lib/logger/rotate_log_writer.h"

namespace corvqxia::logger {
namespace {

// The level a number of the levels file names; numbers outside 0-6 enable every level.
Level LevelFromNumber(std::int64_t number) {
  if (number < static_cast<int>(Level::kPanic) || number > static_cast<int>(Level::kTrace)) {
    return Level::kTrace;
  }
  return static_cast<Level>(number);
}

}  // namespace

Registry::Registry(LogReport& report) : hook_(std::make_shared<Hook>(report)) {}

Registry::~Registry() {
  MutexLock lock(mutex_);
  for (CLogger* logger : loggers_) delete logger;
}

CLogger& Registry::NewWithPath(std::string component, std::string path) {
  MutexLock lock(mutex_);
  auto* logger = new CLogger(std::move(component), std::move(path), hook_);
  loggers_.push_back(logger);
  if (reset_) {
    ConfigureLocked(*logger);
    if (!logger->path_.empty()) RedirectToFile(*logger);
  }
  return *logger;
}

void Registry::ResetLogPathAndLogLevel(const std::string& default_path,
                                       const std::string& levels_file) {
  MutexLock lock(mutex_);
  reset_ = true;
  default_path_ = default_path;
  levels_ = getComponentLevelsFromFile(levels_file);
  for (CLogger* logger : loggers_) ConfigureLocked(*logger);
  redirectLogsToFile();
}

void Registry::Flush() {
  MutexLock lock(mutex_);
  for (CLogger* logger : loggers_) logger->Flush();
}

void Registry::ConfigureLocked(CLogger& logger) {
  const auto entry = levels_.find(logger.component());
  logger.SetLevel(entry == levels_.end() ? Level::kInfo : LevelFromNumber(entry->second));
  if (logger.path_.empty()) logger.path_ = default_path_;
}

void Registry::redirectLogsToFile() {
  for (CLogger* logger : loggers_) {
    if (!logger->path_.empty()) RedirectToFile(*logger);
  }
}

void Registry::RedirectToFile(CLogger& logger) {
  logger.SetOutput(NewCrLfWriter(GetRotateLogWriter(logger.path_)));
}

Registry& ProcessRegistry() {
  static auto* const registry = new Registry(ProcessLogReport());
  return *registry;
}

CLogger& New(std::string component) { return NewWithPath(std::move(component), ""); }

CLogger& NewWithPath(std::string component, std::string path) {
  return ProcessRegistry().NewWithPath(std::move(component), std::move(path));
}

void ResetLogPathAndLogLevel(const std::string& default_path, const std::string& levels_file) {
  ProcessRegistry().ResetLogPathAndLogLevel(default_path, levels_file);
}

void FlushAndExit(int code) {
  ProcessRegistry().Flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace corvqxia::logger
