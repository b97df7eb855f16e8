#pragma once

// The component list: every CLogger, in creation order, with the log path and levels that
// ResetLogPathAndLogLevel set, so that loggers made later are configured the same way.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/logger/log_report.h"
#include "lib/logger/logger.h"
#include "lib/utils/mutex.h"
#include "lib/utils/thread_annotations.h"

namespace corvqxia::logger {

class Hook;

class Registry {
 public:
  // Loggers of this registry note their errors in `report`.
  explicit Registry(LogReport& report);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // A new logger, living as long as the registry.
  CLogger& NewWithPath(std::string component, std::string path);

  // Sets every logger's level from `levels_file` (info where it has no entry), gives every logger
  // without a path `default_path`, and points each logger with a path at that file.
  void ResetLogPathAndLogLevel(const std::string& default_path, const std::string& levels_file);

  // Flushes every logger.
  void Flush();

 private:
  // Applies the last ResetLogPathAndLogLevel to `logger`.
  void ConfigureLocked(CLogger& logger) REQUIRES(mutex_);
  void redirectLogsToFile() REQUIRES(mutex_);
  static void RedirectToFile(CLogger& logger);

  const std::shared_ptr<Hook> hook_;
  Mutex mutex_;
  std::vector<CLogger*> loggers_ GUARDED_BY(mutex_);
  bool reset_ GUARDED_BY(mutex_) = false;
  std::string default_path_ GUARDED_BY(mutex_);
  std::map<std::string, std::int64_t> levels_ GUARDED_BY(mutex_);
};

// The registry behind New, NewWithPath and ResetLogPathAndLogLevel; never destroyed.
Registry& ProcessRegistry();

}  // namespace corvqxia::logger
